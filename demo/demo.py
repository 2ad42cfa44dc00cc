"""A first look at vantu: import the module and show what it offers."""
import vantu

print(f"vantu {vantu.__version__}")

"""A vantu progress callable that drives a tqdm bar."""
from tqdm import tqdm


class TqdmProgress:
    """Shows frames (or a fraction) done as a tqdm bar, and notes and warnings above it."""

    def __init__(self, **bar_options):
        self.bar = tqdm(**bar_options)

    def __call__(self, event):
        if isinstance(event, float):  # an external tool's fraction done
            self.bar.total = 1.0
            self.bar.n = event
        elif event["kind"] == "frame":
            self.bar.total = event["total"]
            self.bar.n = event["done"]
        else:
            self.bar.write(f"{event['kind']}: {event['message']}")
        self.bar.refresh()

    def close(self):
        self.bar.close()

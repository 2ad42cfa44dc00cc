// Loads and stores of GCC vector types at addresses of any alignment, written once. Included
// inside a kernel body's anonymous namespace, so that every target compiles them with its own
// instruction set and each copy inlines to one vector move of that target.

// The vector whose bytes start at `from`.
template <class Vector>
inline Vector load(const void* from) {
    Vector value;
    __builtin_memcpy(&value, from, sizeof value);
    return value;
}

// The bytes of `value`, written from `to` on.
template <class Vector>
inline void store(void* to, Vector value) {
    __builtin_memcpy(to, &value, sizeof value);
}

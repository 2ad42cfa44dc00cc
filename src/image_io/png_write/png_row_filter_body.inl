// The row filter of png_row_filter.hpp, written once over a lane type. Included inside a
// target namespace that defines the lane type V of kLanes bytes and its operations: load,
// store, zero, ones8 (1 in each byte), sub8, avg8 (rounding up), min8 (unsigned), and_, or_,
// xor_, andnot (~mask & v), the 16-bit add16, sub16, max16, greater16, the byte moves
// low8/high8 (to 16-bit lanes, in-lane) and pack16 (their inverse), sad (sums of eight bytes
// into 64-bit lanes) and add64.

namespace {

constexpr std::size_t kPixelBytes = 3;
constexpr int kFilterCount = 5;  // None, Sub, Up, Average, Paeth: PNG's filter type numbers

// A step's bytes (x), those one pixel to the left (a), above (b) and above-left (c).
struct Neighbours {
    V x, a, b, c;
};

Neighbours neighbours_at(const std::uint8_t* row, const std::uint8_t* previous, std::size_t i) {
    return {load(row + i), load(row + i - kPixelBytes), load(previous + i), load(previous + i - kPixelBytes)};
}

// `count` bytes from i, zero beyond them and left of the first pixel; zero neighbours
// filter to zero under every filter, so they add nothing to a sum.
Neighbours padded_neighbours_at(const std::uint8_t* row, const std::uint8_t* previous, std::size_t i,
                                std::size_t count) {
    alignas(kLanes) std::uint8_t x[kLanes] = {}, a[kLanes] = {}, b[kLanes] = {}, c[kLanes] = {};
    for (std::size_t k = 0; k < count; ++k) {
        x[k] = row[i + k];
        b[k] = previous[i + k];
        if (i + k >= kPixelBytes) {
            a[k] = row[i + k - kPixelBytes];
            c[k] = previous[i + k - kPixelBytes];
        }
    }
    return {load(x), load(a), load(b), load(c)};
}

V select(V mask, V when_set, V otherwise) { return or_(and_(mask, when_set), andnot(mask, otherwise)); }

V absolute16(V v) { return max16(v, sub16(zero(), v)); }

// Paeth's choice in 16-bit lanes: a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
V paeth_half(V a, V b, V c) {
    const V up = sub16(b, c), left = sub16(a, c);
    const V pa = absolute16(up), pb = absolute16(left), pc = absolute16(add16(up, left));
    const V not_a = or_(greater16(pa, pb), greater16(pa, pc));
    return select(not_a, select(greater16(pb, pc), c, b), a);
}

V paeth_predictor(const Neighbours& n) {
    return pack16(paeth_half(low8(n.a), low8(n.b), low8(n.c)), paeth_half(high8(n.a), high8(n.b), high8(n.c)));
}

// floor((a + b) / 2): the rounded-up average less the dropped half.
V average_predictor(const Neighbours& n) { return sub8(avg8(n.a, n.b), and_(xor_(n.a, n.b), ones8())); }

V filtered(const Neighbours& n, int filter) {
    switch (filter) {
        case 1: return sub8(n.x, n.a);
        case 2: return sub8(n.x, n.b);
        case 3: return sub8(n.x, average_predictor(n));
        case 4: return sub8(n.x, paeth_predictor(n));
        default: return n.x;
    }
}

// The byte read as a signed value, its magnitude: 128 for 0x80.
V magnitude(V v) { return min8(v, sub8(zero(), v)); }

// Calls visit(neighbours, offset, count) over the row, `count` < kLanes only at its ends.
template <class Visit>
void for_each_step(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, Visit&& visit) {
    visit(padded_neighbours_at(row, previous, 0, std::min(bytes, kLanes)), 0, std::min(bytes, kLanes));
    std::size_t i = kLanes;
    for (; i + kLanes <= bytes; i += kLanes) visit(neighbours_at(row, previous, i), i, kLanes);
    if (i < bytes) visit(padded_neighbours_at(row, previous, i, bytes - i), i, bytes - i);
}

struct FilterSums {
    V lanes[kFilterCount] = {zero(), zero(), zero(), zero(), zero()};

    void add(const Neighbours& n) {
        const V each[kFilterCount] = {n.x, sub8(n.x, n.a), sub8(n.x, n.b), sub8(n.x, average_predictor(n)),
                                      sub8(n.x, paeth_predictor(n))};
        for (int f = 0; f < kFilterCount; ++f) lanes[f] = add64(lanes[f], sad(magnitude(each[f])));
    }

    std::uint64_t total(int filter) const {
        std::uint64_t words[kLanes / 8];
        store(reinterpret_cast<std::uint8_t*>(words), lanes[filter]);
        std::uint64_t sum = 0;
        for (std::uint64_t w : words) sum += w;
        return sum;
    }
};

}  // namespace

void filter_png_row(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, PngFilterSet allowed,
                    std::uint8_t* out) {
    FilterSums sums;
    for_each_step(row, previous, bytes, [&](const Neighbours& n, std::size_t, std::size_t) { sums.add(n); });
    int best = 0;
    std::uint64_t least = sums.total(0);
    for (int f = 1; f < kFilterCount; ++f) {
        const std::uint64_t sum = sums.total(f);
        if ((allowed >> f & 1u) != 0 && sum < least) best = f, least = sum;
    }
    out[0] = static_cast<std::uint8_t>(best);
    for_each_step(row, previous, bytes, [&](const Neighbours& n, std::size_t i, std::size_t count) {
        std::uint8_t value[kLanes];
        store(value, filtered(n, best));
        std::memcpy(out + 1 + i, value, count);
    });
}

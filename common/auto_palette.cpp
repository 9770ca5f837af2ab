#include "auto_palette.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "colour_model.h"
#include "work_threads.h"

namespace {

// Rounds of Lloyd's clustering for a start, then rounds of fitting the
// palette to the mixes that reproduce the picture.
constexpr int kClusterRounds = 30;
constexpr int kMixRounds = 15;
// The share of a mix's spread that the eye still sees through its blur: at
// 1 the fit is plain k-means and keeps to cluster centres, at 0 only the
// mix's mean counts and the palette spreads to the gamut's edges. 0.15 did
// best on the quality benchmark's photos.
constexpr double kSpreadSeen = 0.15;
// A colour's mix is sought among the pairs of its nearest palette colours.
constexpr size_t kNearest = 8;
// Below this many colour-to-entry distances a round, more threads cost more
// than they save.
constexpr double kThreadedWork = 1 << 20;
constexpr uint64_t kPointsPerPiece = 1024;

// A box of the histogram: its mean colour, channels on a 0-1 scale.
struct Point {
    double c[3];
    double weight;
};

struct Centre {
    double c[3];
};

double Distance(const double* a, const double* b) {
    const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return (d0 * d0 + d1 * d1) + d2 * d2;
}

uint32_t Luma(uint32_t c) { return 299u * Red(c) + 587u * Green(c) + 114u * Blue(c); }

std::vector<uint32_t> InLumaOrder(std::vector<uint32_t> colours) {
    std::sort(colours.begin(), colours.end(), [](uint32_t a, uint32_t b) {
        return Luma(a) < Luma(b) || (Luma(a) == Luma(b) && a < b);
    });
    return colours;
}

// Greedy k-means++ seeding, without chance: the colour furthest from the
// mean first, then each time the one that adds most weighted distance.
std::vector<Centre> Seed(const std::vector<Point>& points, size_t n) {
    double mean[3] = {0, 0, 0}, total = 0;
    for (const Point& p : points) {
        for (int k = 0; k < 3; ++k) mean[k] += p.weight * p.c[k];
        total += p.weight;
    }
    for (double& m : mean) m /= total;
    size_t first = 0;
    double best = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        const double score = std::sqrt(points[i].weight) * Distance(points[i].c, mean);
        if (score > best) best = score, first = i;
    }
    std::vector<Centre> centres{{{points[first].c[0], points[first].c[1], points[first].c[2]}}};
    std::vector<double> nearest(points.size());
    for (size_t i = 0; i < points.size(); ++i) nearest[i] = Distance(points[i].c, centres[0].c);
    while (centres.size() < n) {
        size_t pick = 0;
        best = -1;
        for (size_t i = 0; i < points.size(); ++i) {
            const double score = nearest[i] * points[i].weight;
            if (score > best) best = score, pick = i;
        }
        centres.push_back({{points[pick].c[0], points[pick].c[1], points[pick].c[2]}});
        for (size_t i = 0; i < points.size(); ++i)
            nearest[i] = std::min(nearest[i], Distance(points[i].c, centres.back().c));
    }
    return centres;
}

void Cluster(const std::vector<Point>& points, std::vector<Centre>* centres, unsigned threads) {
    std::vector<uint32_t> owner(points.size(), UINT32_MAX);
    const bool threaded = double(points.size()) * double(centres->size()) > kThreadedWork;
    for (int round = 0; round < kClusterRounds; ++round) {
        std::atomic<bool> changed{false};
        ForEachPiece(points.size(), kPointsPerPiece, threaded ? threads : 1, [&](uint64_t first, uint64_t end) {
            for (uint64_t i = first; i < end; ++i) {
                uint32_t best = 0;
                double best_distance = 1e99;
                for (uint32_t k = 0; k < centres->size(); ++k) {
                    const double d = Distance(points[i].c, (*centres)[k].c);
                    if (d < best_distance) best_distance = d, best = k;
                }
                if (owner[i] != best) owner[i] = best, changed = true;
            }
        });
        if (!changed) break;
        // Summed in point order, whatever the number of threads.
        std::vector<double> sum(centres->size() * 3, 0.0), weight(centres->size(), 0.0);
        for (size_t i = 0; i < points.size(); ++i) {
            for (int k = 0; k < 3; ++k) sum[owner[i] * 3 + k] += points[i].weight * points[i].c[k];
            weight[owner[i]] += points[i].weight;
        }
        for (size_t k = 0; k < centres->size(); ++k)
            if (weight[k] > 0)
                for (int j = 0; j < 3; ++j) (*centres)[k].c[j] = sum[k * 3 + j] / weight[k];
    }
}

// The mix that best stands for a colour: palette entries a and b, the share
// t of b, weighing the error of the mix's mean and the seen part of its
// spread.
struct Mix {
    uint32_t a, b;
    double t;
};

Mix BestMix(const Point& p, const std::vector<Centre>& centres) {
    uint32_t near[kNearest] = {};
    double near_distance[kNearest] = {};
    size_t held = 0;
    for (uint32_t k = 0; k < centres.size(); ++k) {
        const double d = Distance(p.c, centres[k].c);
        if (held == kNearest && d >= near_distance[held - 1]) continue;
        size_t at = held < kNearest ? held++ : held - 1;
        for (; at > 0 && near_distance[at - 1] > d; --at) {
            near[at] = near[at - 1];
            near_distance[at] = near_distance[at - 1];
        }
        near[at] = k;
        near_distance[at] = d;
    }
    Mix best{near[0], near[0], 0.0};
    double best_cost = near_distance[0];
    for (size_t i = 0; i < held; ++i) {
        const double* from = centres[near[i]].c;
        for (size_t j = i + 1; j < held; ++j) {
            const double* to = centres[near[j]].c;
            double e[3], d[3];
            for (int k = 0; k < 3; ++k) e[k] = p.c[k] - from[k], d[k] = to[k] - from[k];
            const double dd = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
            if (dd == 0) continue;
            const double pull = 2 * ((e[0] * d[0] + e[1] * d[1]) + e[2] * d[2]) - kSpreadSeen * dd;
            const double t = std::min(1.0, std::max(0.0, pull / (2 * (1 - kSpreadSeen) * dd)));
            const double cost = near_distance[i] - t * pull + t * t * ((1 - kSpreadSeen) * dd);
            if (cost < best_cost) best_cost = cost, best = {near[i], near[j], t};
        }
    }
    return best;
}

// Solves a x = b for three right-hand sides in place (a is m x m, b m x 3),
// by elimination with partial pivoting; a is positive definite here.
void Solve(std::vector<double>& a, std::vector<double>& b, size_t m) {
    for (size_t col = 0; col < m; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < m; ++r)
            if (std::fabs(a[r * m + col]) > std::fabs(a[pivot * m + col])) pivot = r;
        if (pivot != col) {
            for (size_t k = 0; k < m; ++k) std::swap(a[col * m + k], a[pivot * m + k]);
            for (int k = 0; k < 3; ++k) std::swap(b[col * 3 + k], b[pivot * 3 + k]);
        }
        for (size_t r = col + 1; r < m; ++r) {
            const double f = a[r * m + col] / a[col * m + col];
            if (f == 0) continue;
            for (size_t k = col; k < m; ++k) a[r * m + k] -= f * a[col * m + k];
            for (int k = 0; k < 3; ++k) b[r * 3 + k] -= f * b[col * 3 + k];
        }
    }
    for (size_t r = m; r-- > 0;) {
        for (int k = 0; k < 3; ++k) {
            double v = b[r * 3 + k];
            for (size_t j = r + 1; j < m; ++j) v -= a[r * m + j] * b[j * 3 + k];
            b[r * 3 + k] = v / a[r * m + r];
        }
    }
}

// Moves the palette to where the mixes chosen for the picture's colours
// come closest, seen spread included: a least-squares fit, as k-means moves
// each centre to the mean of its colours.
void FitToMixes(const std::vector<Point>& points, std::vector<Centre>* centres, unsigned threads) {
    const size_t m = centres->size();
    double total = 0;
    for (const Point& p : points) total += p.weight;
    // Keeps an entry no colour mixes with where it is.
    const double hold = 1e-9 * total;
    std::vector<Mix> mixes(points.size());
    std::vector<double> a(m * m), b(m * 3);
    const bool threaded = double(points.size()) * double(m) > kThreadedWork;
    for (int round = 0; round < kMixRounds; ++round) {
        ForEachPiece(points.size(), kPointsPerPiece, threaded ? threads : 1, [&](uint64_t first, uint64_t end) {
            for (uint64_t i = first; i < end; ++i) mixes[i] = BestMix(points[i], *centres);
        });
        std::fill(a.begin(), a.end(), 0.0);
        for (size_t k = 0; k < m; ++k) {
            a[k * m + k] = hold;
            for (int j = 0; j < 3; ++j) b[k * 3 + j] = hold * (*centres)[k].c[j];
        }
        for (size_t i = 0; i < points.size(); ++i) {
            const Point& p = points[i];
            const Mix& mix = mixes[i];
            const double t = mix.t, u = 1 - t, w = p.weight, spread = kSpreadSeen * t * u;
            a[mix.a * m + mix.a] += w * (u * u + spread);
            a[mix.b * m + mix.b] += w * (t * t + spread);
            if (mix.a != mix.b) {
                a[mix.a * m + mix.b] += w * (u * t - spread);
                a[mix.b * m + mix.a] += w * (u * t - spread);
            }
            for (int k = 0; k < 3; ++k) {
                b[mix.a * 3 + k] += w * u * p.c[k];
                b[mix.b * 3 + k] += w * t * p.c[k];
            }
        }
        Solve(a, b, m);
        for (size_t k = 0; k < m; ++k)
            for (int j = 0; j < 3; ++j) (*centres)[k].c[j] = std::min(1.0, std::max(0.0, b[k * 3 + j]));
    }
}

uint32_t Packed(const double* c) {
    uint32_t packed = 0;
    for (int k = 0; k < 3; ++k) packed = packed << 8 | static_cast<uint32_t>(c[k] * 255.0 + 0.5);
    return packed;
}

int ChannelDistance(uint32_t a, uint32_t b) {
    const int dr = int(Red(a)) - int(Red(b)), dg = int(Green(a)) - int(Green(b)), db = int(Blue(a)) - int(Blue(b));
    return dr * dr + dg * dg + db * db;
}

// The histogram's set of distinct colours, open-addressed with linear
// probing; twice as many slots as colours keeps probes short.
size_t Slot(uint32_t colour) { return (colour * 2654435761u) >> 23; }

bool Holds(const ColourHistogram& histogram, uint32_t colour) {
    for (size_t at = Slot(colour);; at = (at + 1) % histogram.distinct.size()) {
        if (histogram.distinct[at] == colour) return true;
        if (histogram.distinct[at] == ColourHistogram::kNoColour) return false;
    }
}

void Forget(ColourHistogram* histogram) {
    histogram->many = true;
    histogram->distinct_count = 0;
    histogram->distinct.clear();
    histogram->distinct.shrink_to_fit();
}

void CountDistinct(ColourHistogram* histogram, uint32_t colour) {
    std::vector<uint32_t>& slots = histogram->distinct;
    size_t at = Slot(colour);
    for (; slots[at] != ColourHistogram::kNoColour; at = (at + 1) % slots.size())
        if (slots[at] == colour) return;
    if (histogram->distinct_count == kExactColours) return Forget(histogram);
    slots[at] = colour;
    ++histogram->distinct_count;
}

uint32_t BoxOf(uint32_t colour) {
    return (uint32_t(Red(colour)) >> 3) << 10 | (uint32_t(Green(colour)) >> 3) << 5 | uint32_t(Blue(colour)) >> 3;
}

// The bytes: "ODH1"; the number of distinct colours (kMany past
// kExactColours) and those colours ascending; the number of boxes that
// hold pixels and, for each in ascending order, its index, count, three
// sums, lowest and highest colour. Little-endian.
constexpr uint8_t kMagic[4] = {'O', 'D', 'H', '1'};
constexpr uint32_t kMany = UINT32_MAX;
constexpr size_t kBoxBytes = 4 + 8 * 4 + 4 + 4;

void Put32(std::vector<uint8_t>* bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>* bytes, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    template <class T>
    bool Take(T* v) {
        if (size_t(end - at) < sizeof(T)) return false;
        *v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) *v |= T(at[i]) << (8 * i);
        at += sizeof(T);
        return true;
    }
    bool Take32(uint32_t* v) { return Take(v); }
    bool Take64(uint64_t* v) { return Take(v); }
};

}  // namespace

void AddPixels(ColourHistogram* histogram, const uint8_t* pixels, size_t bytes_per_pixel, size_t stride,
               uint32_t width, uint32_t height, bool skip_transparent) {
    skip_transparent = skip_transparent && bytes_per_pixel == 4;
    // Runs of one colour are common in the pictures that have few.
    uint32_t last = ColourHistogram::kNoColour;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p = pixels + y * stride;
        for (uint32_t x = 0; x < width; ++x, p += bytes_per_pixel) {
            if (skip_transparent && p[3] < 128) continue;
            const uint32_t colour = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            HistogramBox& box = histogram->boxes[(p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3];
            if (box.count++ == 0) box.lowest = box.highest = colour;
            box.lowest = std::min(box.lowest, colour);
            box.highest = std::max(box.highest, colour);
            box.sum[0] += p[0];
            box.sum[1] += p[1];
            box.sum[2] += p[2];
            ++histogram->pixels;
            if (colour != last && !histogram->many) CountDistinct(histogram, colour);
            last = colour;
        }
    }
}

void MergeHistogram(ColourHistogram* into, const ColourHistogram& from) {
    if (&from == into) {
        const ColourHistogram copy = from;
        return MergeHistogram(into, copy);
    }
    for (size_t i = 0; i < from.boxes.size(); ++i) {
        const HistogramBox& add = from.boxes[i];
        if (!add.count) continue;
        HistogramBox& box = into->boxes[i];
        if (!box.count) box.lowest = add.lowest, box.highest = add.highest;
        box.count += add.count;
        box.lowest = std::min(box.lowest, add.lowest);
        box.highest = std::max(box.highest, add.highest);
        for (int k = 0; k < 3; ++k) box.sum[k] += add.sum[k];
    }
    into->pixels += from.pixels;
    if (from.many) Forget(into);
    for (uint32_t colour : from.distinct)
        if (colour != ColourHistogram::kNoColour && !into->many) CountDistinct(into, colour);
}

std::vector<uint32_t> DistinctColours(const ColourHistogram& histogram) {
    std::vector<uint32_t> colours;
    if (histogram.many) return colours;
    for (uint32_t colour : histogram.distinct)
        if (colour != ColourHistogram::kNoColour) colours.push_back(colour);
    std::sort(colours.begin(), colours.end());
    return colours;
}

std::vector<uint8_t> HistogramBytes(const ColourHistogram& histogram) {
    std::vector<uint8_t> bytes(kMagic, kMagic + 4);
    const std::vector<uint32_t> distinct = DistinctColours(histogram);
    Put32(&bytes, histogram.many ? kMany : static_cast<uint32_t>(distinct.size()));
    for (uint32_t colour : distinct) Put32(&bytes, colour);
    uint32_t held = 0;
    for (const HistogramBox& box : histogram.boxes) held += box.count != 0;
    Put32(&bytes, held);
    for (uint32_t i = 0; i < histogram.boxes.size(); ++i) {
        const HistogramBox& box = histogram.boxes[i];
        if (!box.count) continue;
        Put32(&bytes, i);
        Put64(&bytes, box.count);
        for (uint64_t sum : box.sum) Put64(&bytes, sum);
        Put32(&bytes, box.lowest);
        Put32(&bytes, box.highest);
    }
    return bytes;
}

size_t HistogramByteSize(const ColourHistogram& histogram) {
    size_t held = 0;
    for (const HistogramBox& box : histogram.boxes) held += box.count != 0;
    return 4 + 4 + 4 * (histogram.many ? 0 : histogram.distinct_count) + 4 + held * kBoxBytes;
}

bool HistogramFromBytes(const uint8_t* bytes, size_t size, ColourHistogram* histogram, std::string* reason) {
    *histogram = ColourHistogram{};
    Reader in{bytes, bytes + size};
    auto refuse = [&](const char* why) {
        *histogram = ColourHistogram{};
        *reason = std::string("not a colour histogram's bytes: ") + why;
        return false;
    };
    if (size < 4 || !std::equal(kMagic, kMagic + 4, bytes)) return refuse("no histogram mark at the start");
    in.at += 4;
    uint32_t distinct = 0, held = 0;
    if (!in.Take32(&distinct)) return refuse("cut short");
    if (distinct != kMany && distinct > kExactColours) return refuse("too many distinct colours");
    std::vector<uint32_t> colours(distinct == kMany ? 0 : distinct);
    for (uint32_t& colour : colours) {
        if (!in.Take32(&colour)) return refuse("cut short");
        if (colour > 0xFFFFFF) return refuse("a colour above 0xFFFFFF");
        if (&colour != colours.data() && (&colour)[-1] >= colour) return refuse("distinct colours out of order");
    }
    if (!in.Take32(&held)) return refuse("cut short");
    if (held > histogram->boxes.size()) return refuse("more boxes than the histogram has");
    uint64_t total = 0;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < held; ++k) {
        uint32_t index = 0;
        HistogramBox box;
        if (!in.Take32(&index) || !in.Take64(&box.count) || !in.Take64(&box.sum[0]) || !in.Take64(&box.sum[1]) ||
            !in.Take64(&box.sum[2]) || !in.Take32(&box.lowest) || !in.Take32(&box.highest))
            return refuse("cut short");
        if (index >= histogram->boxes.size() || (k && index <= previous)) return refuse("boxes out of order");
        previous = index;
        if (!box.count || box.count > kMaxHistogramPixels - total) return refuse("a count out of range");
        total += box.count;
        if (box.lowest > box.highest || BoxOf(box.lowest) != index || BoxOf(box.highest) != index)
            return refuse("a box's colours outside it");
        // The mean of each channel lies within the box.
        const uint32_t base[3] = {(index >> 10) << 3, ((index >> 5) & 31) << 3, (index & 31) << 3};
        for (int c = 0; c < 3; ++c)
            if (box.sum[c] < box.count * base[c] || box.sum[c] > box.count * (base[c] + 7))
                return refuse("a box's sums outside it");
        histogram->boxes[index] = box;
    }
    if (in.at != in.end) return refuse("bytes after the end");
    histogram->pixels = total;
    if (distinct == kMany) {
        histogram->many = true;
        histogram->distinct.clear();
        return true;
    }
    for (uint32_t colour : colours) {
        if (!histogram->boxes[BoxOf(colour)].count) return refuse("a distinct colour in an empty box");
        CountDistinct(histogram, colour);
    }
    for (const HistogramBox& box : histogram->boxes)
        if (box.count && (!Holds(*histogram, box.lowest) || !Holds(*histogram, box.highest)))
            return refuse("a box's colour missing from the distinct colours");
    return true;
}

std::vector<uint32_t> PaletteFromHistogram(const ColourHistogram& histogram, size_t n, unsigned threads) {
    // The picture's own colours, exactly, when there are few enough.
    if (!histogram.many && histogram.distinct_count <= n) {
        std::vector<uint32_t> own = DistinctColours(histogram);
        // One colour: the other end of the grey scale stands beside it.
        if (own.size() == 1) own.push_back(Luma(own[0]) < 127500 ? 0xFFFFFF : 0x000000);
        if (own.empty()) own = {0x000000, 0xFFFFFF};
        return InLumaOrder(own);
    }
    std::vector<Point> points;
    // What fills the palette where two fitted entries round to one colour.
    std::vector<uint32_t> own;
    for (const HistogramBox& box : histogram.boxes) {
        if (!box.count) continue;
        const double count = static_cast<double>(box.count);
        points.push_back({{box.sum[0] / count / 255.0, box.sum[1] / count / 255.0, box.sum[2] / count / 255.0},
                          count});
        own.push_back(box.lowest);
        if (box.highest != box.lowest) own.push_back(box.highest);
    }

    std::vector<Centre> centres = Seed(points, std::min(n, points.size()));
    Cluster(points, &centres, threads);
    if (centres.size() >= 2) FitToMixes(points, &centres, threads);

    std::vector<uint32_t> colours;
    for (const Centre& c : centres) {
        const uint32_t packed = Packed(c.c);
        if (std::find(colours.begin(), colours.end(), packed) == colours.end()) colours.push_back(packed);
    }
    // Entries lost to rounding come back as the picture's colours furthest
    // from the palette.
    while (colours.size() < n) {
        int furthest = 0;
        uint32_t pick = 0;
        for (uint32_t candidate : own) {
            int nearest = INT32_MAX;
            for (uint32_t c : colours) nearest = std::min(nearest, ChannelDistance(candidate, c));
            if (nearest > furthest) furthest = nearest, pick = candidate;
        }
        if (!furthest) break;
        colours.push_back(pick);
    }
    if (colours.size() == 1) colours.push_back(Luma(colours[0]) < 127500 ? 0xFFFFFF : 0x000000);
    return InLumaOrder(colours);
}

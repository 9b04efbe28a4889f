#include "capture/tiling.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Sizes are taken in 64 bits so that a subtraction of two far-apart i32 coordinates cannot overflow.
int64_t area(const Rect& r) {
    const int64_t width = r.right > r.left ? int64_t{r.right} - r.left : 0;
    const int64_t height = r.bottom > r.top ? int64_t{r.bottom} - r.top : 0;
    return width * height;
}

constexpr int64_t kNoCost = std::numeric_limits<int64_t>::max();
constexpr uint32_t kNoPartner = std::numeric_limits<uint32_t>::max();

// `overlaps` without short-circuit branches, so that a run of comparisons compiles to straight-line
// (vector) code; on disjoint lists nearly every comparison is false and a branch per test is the cost.
bool overlapsFlat(const Rect& a, const Rect& b) {
    return (a.left < b.right) & (b.left < a.right) & (a.top < b.bottom) & (b.top < a.bottom);
}

// The position of the first rectangle at or after `from` that overlaps `cur`, or the list's size. Blocks
// of 16 are tested as a whole first, and only a block with a hit is searched one by one.
size_t findOverlap(const std::vector<Rect>& list, size_t from, const Rect& cur) {
    constexpr size_t kBlock = 16;
    size_t i = from;
    while (i + kBlock <= list.size()) {
        bool any = false;
        for (size_t k = 0; k < kBlock; ++k)
            any |= overlapsFlat(list[i + k], cur);
        if (any)
            break;
        i += kBlock;
    }
    for (; i < list.size(); ++i) {
        if (overlaps(list[i], cur))
            return i;
    }
    return list.size();
}

// Moves the elements of `column` after `first` and after `second` (first < second < count) down over the
// two gaps.
template <typename T>
void closeTwoGaps(std::vector<T>& column, size_t first, size_t second, size_t count) {
    std::copy(column.begin() + static_cast<std::ptrdiff_t>(first + 1),
              column.begin() + static_cast<std::ptrdiff_t>(second),
              column.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(column.begin() + static_cast<std::ptrdiff_t>(second + 1),
              column.begin() + static_cast<std::ptrdiff_t>(count),
              column.begin() + static_cast<std::ptrdiff_t>(second - 1));
}

// The working list of reduceToLimit, column-wise so that the cost loops run over plain arrays.
//
// Why this gives the same answer as examining every pair in every round:
// - Merging removes two entries and appends the box, so the survivors keep their relative order and every
//   new box goes last. Numbering entries in order of arrival (ids) therefore numbers them in list order,
//   and "first pair in (i, j) scan order" is "smallest (id of i, id of j)".
// - Each entry p keeps the cheapest partner among the entries after it, as (cost, partner id) with the
//   smaller id on equal cost. The round's pair is the entry with the smallest (cost, position), with its
//   partner: exactly the smallest (cost, i, j) over all pairs.
// - After a merge the new box is a candidate for every entry; it comes last, so it replaces a cached
//   partner only when strictly cheaper. An entry whose cached partner was one of the two merged entries is
//   marked stale: its cost stays as a lower bound (losing candidates can only raise the true minimum) and
//   is recomputed only when it would be chosen. A fresh entry with the smallest (bound, position) is the
//   true minimum, because every other entry's true key is at least its bound. A box strictly cheaper than
//   a stale entry's bound is that entry's true cheapest partner, so the entry is fresh again.
// This turns the cubic search into about n^2 / 2 initial costs plus one cost per entry and round, with a
// rescan only for stale entries that reach the front. At worst every entry is rescanned in a round, which
// is the plain search's work for that round, so no input costs more than the plain search's order.
class Reduction {
  public:
    explicit Reduction(const std::vector<Rect>& rects) {
        for (const Rect& rect : rects) {
            if (!rect.empty())
                ++count_;
        }
        for (auto* column : {&left_, &top_, &right_, &bottom_})
            column->resize(count_);
        for (auto* column : {&area_, &bestCost_, &cost_})
            column->resize(count_);
        id_.resize(count_);
        bestId_.assign(count_, kNoPartner);
        stale_.assign(count_, 0);
        size_t p = 0;
        for (const Rect& rect : rects) {
            if (rect.empty())
                continue;
            left_[p] = rect.left;
            top_[p] = rect.top;
            right_[p] = rect.right;
            bottom_[p] = rect.bottom;
            area_[p] = area(rect);
            id_[p] = nextId_++;
            ++p;
        }
    }

    size_t size() const { return count_; }

    void reduceTo(size_t maxTiles) {
        if (count_ <= maxTiles)
            return;
        for (size_t p = 0; p < count_; ++p)
            recompute(p);
        size_t chosen = front();
        for (;;) {
            while (stale_[chosen]) {
                recompute(chosen);
                chosen = front();
            }
            chosen = mergeChosen(chosen);
            if (count_ <= maxTiles)
                return;
        }
    }

    std::vector<Rect> rects() const {
        std::vector<Rect> out;
        out.reserve(count_);
        for (size_t p = 0; p < count_; ++p)
            out.push_back({left_[p], top_[p], right_[p], bottom_[p]});
        return out;
    }

  private:
    // cost_[q] for q in [from, count_): the waste of the bounding box of entry q and the rectangle
    // (l, t, r, b) of area a. Every entry is non-empty, so the box is the plain min/max box. Its sides are
    // below 2^32 and come out exactly from unsigned 32-bit subtraction, whose product is one widening
    // multiply; the loop has no branches and vectorises.
    void fillCosts(size_t from, int32_t l, int32_t t, int32_t r, int32_t b, int64_t a) {
        const int32_t* left = left_.data();
        const int32_t* top = top_.data();
        const int32_t* right = right_.data();
        const int32_t* bottom = bottom_.data();
        const int64_t* area = area_.data();
        int64_t* cost = cost_.data();
        for (size_t q = from; q < count_; ++q) {
            const uint32_t width =
                static_cast<uint32_t>(std::max(r, right[q])) - static_cast<uint32_t>(std::min(l, left[q]));
            const uint32_t height =
                static_cast<uint32_t>(std::max(b, bottom[q])) - static_cast<uint32_t>(std::min(t, top[q]));
            cost[q] = static_cast<int64_t>(uint64_t{width} * height) - area[q] - a;
        }
    }

    void recompute(size_t p) {
        fillCosts(p + 1, left_[p], top_[p], right_[p], bottom_[p], area_[p]);
        int64_t best = kNoCost;
        size_t at = count_;
        for (size_t q = p + 1; q < count_; ++q) {
            if (cost_[q] < best) {
                best = cost_[q];
                at = q;
            }
        }
        bestCost_[p] = best;
        bestId_[p] = at == count_ ? kNoPartner : id_[at];
        stale_[p] = 0;
    }

    // The position with the smallest (cached cost, position) among entries that have a partner.
    size_t front() const {
        size_t chosen = 0;
        int64_t best = kNoCost;
        for (size_t p = 0; p < count_; ++p) {
            if (bestId_[p] != kNoPartner && bestCost_[p] < best) {
                best = bestCost_[p];
                chosen = p;
            }
        }
        return chosen;
    }

    // Merges the fresh entry at `first` with its cached partner, appends the box, offers it to every
    // survivor and returns the front of the new list.
    size_t mergeChosen(size_t first) {
        const uint32_t firstId = id_[first];
        const uint32_t secondId = bestId_[first];
        // Ids ascend along the list, so the partner's position is found by bisection. No entry has a
        // partner only when no cost fell below the largest value, which coordinates beyond +/-2^30 can
        // cause; the plain search then keeps its initial pair (0, 1), and so does this.
        const size_t second =
            secondId == kNoPartner
                ? first + 1
                : static_cast<size_t>(std::lower_bound(id_.begin() + static_cast<std::ptrdiff_t>(first),
                                                       id_.begin() + static_cast<std::ptrdiff_t>(count_), secondId) -
                                      id_.begin());
        const int32_t l = std::min(left_[first], left_[second]);
        const int32_t t = std::min(top_[first], top_[second]);
        const int32_t r = std::max(right_[first], right_[second]);
        const int32_t b = std::max(bottom_[first], bottom_[second]);
        const int64_t a = area({l, t, r, b});
        const uint32_t boxId = nextId_++;

        closeTwoGaps(left_, first, second, count_);
        closeTwoGaps(top_, first, second, count_);
        closeTwoGaps(right_, first, second, count_);
        closeTwoGaps(bottom_, first, second, count_);
        closeTwoGaps(area_, first, second, count_);
        closeTwoGaps(id_, first, second, count_);
        closeTwoGaps(bestCost_, first, second, count_);
        closeTwoGaps(bestId_, first, second, count_);
        closeTwoGaps(stale_, first, second, count_);
        const size_t survivors = count_ - 2;
        count_ = survivors;
        fillCosts(0, l, t, r, b, a);

        size_t chosen = 0;
        int64_t frontCost = kNoCost;
        for (size_t p = 0; p < survivors; ++p) {
            const bool lost = bestId_[p] == firstId || bestId_[p] == secondId;
            // Strictly cheaper only: on equal cost the cached partner, or the true one a stale entry will
            // find, comes before the box.
            if (cost_[p] < bestCost_[p]) {
                bestCost_[p] = cost_[p];
                bestId_[p] = boxId;
                stale_[p] = 0;
            } else if (lost) {
                stale_[p] = 1;
            }
            if (bestId_[p] != kNoPartner && bestCost_[p] < frontCost) {
                frontCost = bestCost_[p];
                chosen = p;
            }
        }
        left_[survivors] = l;
        top_[survivors] = t;
        right_[survivors] = r;
        bottom_[survivors] = b;
        area_[survivors] = a;
        id_[survivors] = boxId;
        bestCost_[survivors] = kNoCost;
        bestId_[survivors] = kNoPartner;
        stale_[survivors] = 0;
        count_ = survivors + 1;
        return chosen;
    }

    size_t count_ = 0;
    std::vector<int32_t> left_, top_, right_, bottom_;
    std::vector<int64_t> area_;
    std::vector<uint32_t> id_;
    std::vector<int64_t> bestCost_;
    std::vector<uint32_t> bestId_;
    std::vector<uint8_t> stale_;
    std::vector<int64_t> cost_;  // scratch for fillCosts
    uint32_t nextId_ = 0;
};

}  // namespace

Rect unionRect(const Rect& a, const Rect& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

std::vector<Rect> mergeOverlapping(const std::vector<Rect>& rects) {
    std::vector<Rect> out;
    out.reserve(rects.size());
    for (const Rect& rect : rects) {
        if (rect.empty())
            continue;
        Rect cur = rect;
        // One pass is not enough: cur grows while the pass runs and can come to overlap an element the
        // pass has already stepped over, so passes repeat until one removes nothing.
        bool removed = true;
        while (removed && !out.empty()) {
            removed = false;
            // The output holds only non-empty rectangles, so an overlap test alone finds the next one
            // to take; after a removal the search resumes at the same position.
            for (size_t i = findOverlap(out, 0, cur); i < out.size(); i = findOverlap(out, i, cur)) {
                cur = unionRect(cur, out[i]);
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
        out.push_back(cur);
    }
    return out;
}

std::vector<Rect> reduceToLimit(const std::vector<Rect>& rects, size_t maxTiles) {
    if (maxTiles == 0)
        return {};
    Reduction reduction(rects);
    reduction.reduceTo(maxTiles);
    return reduction.rects();
}

std::vector<Rect> tileDirtyRects(const std::vector<Rect>& rects, const Rect& bounds, size_t maxTiles) {
    std::vector<Rect> clipped;
    clipped.reserve(rects.size());
    for (const Rect& r : rects) {
        Rect c{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
               std::min(r.bottom, bounds.bottom)};
        c.right = std::max(c.right, c.left);
        c.bottom = std::max(c.bottom, c.top);
        if (c.right > c.left && c.bottom > c.top)
            clipped.push_back(c);
    }
    return reduceToLimit(mergeOverlapping(clipped), maxTiles);
}

std::vector<Rect> cutIntoBands(const std::vector<Rect>& tiles, unsigned threads, size_t maxTiles) {
    if (threads <= 1 || tiles.size() >= maxTiles)
        return tiles;
    int64_t total = 0;
    for (const Rect& t : tiles)
        total += area(t);
    const int64_t share = std::max(kMinBandArea, (total + threads - 1) / threads);
    size_t room = maxTiles - tiles.size();  // bands beyond one per tile that still fit
    std::vector<Rect> out;
    out.reserve(maxTiles);
    for (const Rect& t : tiles) {
        const int64_t rows = t.bottom > t.top ? int64_t{t.bottom} - t.top : 0;
        // Rounded to the nearest: a tile not much larger than a share is left whole, as every band costs the
        // encoder's work per image once more.
        int64_t pieces = (area(t) + share / 2) / share;
        pieces = std::min({pieces, rows / kBandRows, static_cast<int64_t>(room) + 1});
        if (pieces <= 1) {
            out.push_back(t);
            continue;
        }
        const int64_t bandRows = ((rows + pieces - 1) / pieces + kBandRows - 1) / kBandRows * kBandRows;
        for (int64_t top = t.top; top < t.bottom; top += bandRows) {
            out.push_back({t.left, static_cast<int32_t>(top), t.right,
                           static_cast<int32_t>(std::min<int64_t>(top + bandRows, t.bottom))});
        }
        // Rounding the bands up to whole blocks can leave fewer than asked for.
        room -= static_cast<size_t>((rows + bandRows - 1) / bandRows) - 1;
    }
    return out;
}

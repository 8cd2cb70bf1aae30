#include "job/format_guess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace holvane {
namespace {

constexpr double kMillimetresPerInch = 25.4;
// The least diameter a hit is taken to have, in millimetres: no drill is finer, and a hit
// without a known tool still takes room.
constexpr double kSmallestDrill = 0.1;
// Holes larger than this (cut-outs, mounting holes around other holes) are left out of the
// collision check.
constexpr double kLargestCheckedDrill = 6.5;
// Two holes collide when their centres are closer than this share of the sum of their radii;
// holes at the same place are one hole written twice, not a collision.
constexpr double kCollisionShare = 0.9;
constexpr double kSamePlace = 1e-6;

double PowerOfTen(int exponent) {
    static const auto table = [] {
        std::array<double, 61> powers{};
        for (int i = 0; i < 61; ++i)
            powers[static_cast<std::size_t>(i)] = std::pow(10.0, i - 30);
        return powers;
    }();
    return table[static_cast<std::size_t>(std::clamp(exponent, -30, 30) + 30)];
}

double Read(const WrittenNumber& number, const FormatChoice& format) {
    if (number.kind != WrittenNumber::Kind::Digits)
        return number.value;
    double value = number.value;
    switch (format.zeros) {
        case FormatChoice::Zeros::Leading:
            value *= PowerOfTen(format.integerDigits - number.digits);
            break;
        case FormatChoice::Zeros::Trailing:
            value *= PowerOfTen(-format.decimalDigits);
            break;
        case FormatChoice::Zeros::Decimal:
            break;
    }
    return number.negative ? -value : value;
}

struct Place {
    double x = 0.0;
    double y = 0.0;
};

struct Bounds {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    bool operator==(const Bounds&) const = default;
};

// The diameter of the hit in millimetres under format, at least kSmallestDrill.
double DrillDiameter(const std::map<int, WrittenTool>& tools, int number, bool metric) {
    const auto it = tools.find(number);
    double diameter = 0.0;
    if (it != tools.end()) {
        const WrittenTool& tool = it->second;
        switch (tool.unit) {
            case WrittenTool::Unit::FileUnits:
                diameter = metric ? tool.diameter : tool.diameter * kMillimetresPerInch;
                break;
            case WrittenTool::Unit::Inches:
                diameter = tool.diameter * kMillimetresPerInch;
                break;
            case WrittenTool::Unit::Millimetres:
                diameter = tool.diameter;
                break;
        }
    }
    return std::isfinite(diameter) ? std::max(diameter, kSmallestDrill) : kSmallestDrill;
}

// True when more than a few holes overlap others: the holes of a real board stand apart,
// while a format that shrinks the board packs them into each other. The work is bounded by
// the number of holes: past the bound, what was found so far decides.
bool HolesCollide(const std::vector<Place>& places, const std::vector<double>& diameters) {
    const std::size_t count = places.size();
    const std::size_t allowed = std::max<std::size_t>(2, count / 100);
    if (count < 2)
        return false;
    std::vector<double> sorted = diameters;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count / 2),
                     sorted.end());
    const double cell = sorted[count / 2];
    auto cellOf = [cell](double value) {
        const double index = std::floor(value / cell);
        return static_cast<std::int64_t>(std::clamp(index, -1e9, 1e9));
    };
    auto keyOf = [](std::int64_t ix, std::int64_t iy) {
        return (static_cast<std::uint64_t>(ix) << 32) ^ static_cast<std::uint32_t>(iy);
    };
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(count);
    for (std::size_t i = 0; i < count; ++i)
        keyed[i] = {keyOf(cellOf(places[i].x), cellOf(places[i].y)), i};
    // Sorted by cell, a cell's holes are one run, found by a binary search.
    std::sort(keyed.begin(), keyed.end());
    auto cellStart = [&keyed](std::uint64_t key) {
        const auto first = std::lower_bound(keyed.begin(), keyed.end(), key,
                                            [](const std::pair<std::uint64_t, std::size_t>& a,
                                               std::uint64_t k) { return a.first < k; });
        return static_cast<std::size_t>(first - keyed.begin());
    };
    std::vector<bool> colliding(count, false);
    std::size_t collisions = 0;
    std::size_t examined = 0;
    long long work = 0;
    const long long budget = 64 * static_cast<long long>(count) + 4096;
    for (std::size_t i = 0; i < count && work < budget; ++i, ++examined) {
        // Each pair is looked at from its larger hole, whose diameter bounds their distance.
        const Place& p = places[i];
        const double di = diameters[i];
        const auto reach = static_cast<std::int64_t>(std::ceil(di / cell));
        const std::int64_t cx = cellOf(p.x);
        const std::int64_t cy = cellOf(p.y);
        bool found = false;
        for (std::int64_t ix = cx - reach; ix <= cx + reach && !found && work < budget; ++ix) {
            for (std::int64_t iy = cy - reach; iy <= cy + reach && !found && work < budget; ++iy) {
                ++work;
                const std::uint64_t key = keyOf(ix, iy);
                for (std::size_t k = cellStart(key);
                     k < count && keyed[k].first == key && work < budget; ++k) {
                    ++work;
                    const std::size_t j = keyed[k].second;
                    if (j == i || diameters[j] > di)
                        continue;
                    const double dx = places[j].x - p.x;
                    const double dy = places[j].y - p.y;
                    const double distance = dx * dx + dy * dy;
                    const double apart = kCollisionShare * 0.5 * (di + diameters[j]);
                    if (distance > kSamePlace * kSamePlace && distance < apart * apart) {
                        for (const std::size_t hole : {i, j}) {
                            if (!colliding[hole]) {
                                colliding[hole] = true;
                                ++collisions;
                            }
                        }
                        found = true;
                        break;
                    }
                }
            }
        }
        if (collisions > allowed)
            return true;
    }
    // Cut short: as many collisions in the rest as among the holes looked at.
    if (examined >= count)
        return false;
    const double share =
        static_cast<double>(collisions) / static_cast<double>(std::max<std::size_t>(examined, 1));
    return share * static_cast<double>(count) > static_cast<double>(allowed);
}

// The place of a record in millimetres under format; none when it is not known as written.
std::optional<Place> PlaceOf(const WrittenPoint& point, const FormatChoice& format) {
    if (point.x.kind == WrittenNumber::Kind::Unknown ||
        point.y.kind == WrittenNumber::Kind::Unknown)
        return std::nullopt;
    const double toMillimetres = format.metric ? 1.0 : kMillimetresPerInch;
    const Place place{Read(point.x, format) * toMillimetres, Read(point.y, format) * toMillimetres};
    if (!std::isfinite(place.x) || !std::isfinite(place.y))
        return std::nullopt;
    return place;
}

// The bounds of the records under format, in millimetres; none without records.
std::optional<Bounds> BoundsOf(const GuessInput& input, const FormatChoice& format) {
    std::optional<Bounds> bounds;
    for (const WrittenPoint& point : input.points) {
        const std::optional<Place> place = PlaceOf(point, format);
        if (!place)
            continue;
        if (!bounds) {
            bounds = Bounds{place->x, place->x, place->y, place->y};
            continue;
        }
        bounds->minX = std::min(bounds->minX, place->x);
        bounds->maxX = std::max(bounds->maxX, place->x);
        bounds->minY = std::min(bounds->minY, place->y);
        bounds->maxY = std::max(bounds->maxY, place->y);
    }
    return bounds;
}

bool PlausibleSize(const Bounds& b) {
    const double width = b.maxX - b.minX;
    const double height = b.maxY - b.minY;
    return std::max(width, height) >= kSmallestBoard && width <= kLargestBoard &&
           height <= kLargestBoard;
}

// The most holes the collision check looks at, in file order: neighbours are drilled near
// each other in a file, and a format that packs holes into each other does so everywhere.
constexpr std::size_t kMostCheckedHoles = std::size_t{1} << 16;

bool HolesCollide(const GuessInput& input, const FormatChoice& format) {
    std::vector<Place> holes;
    std::vector<double> diameters;
    for (const WrittenPoint& point : input.points) {
        if (holes.size() == kMostCheckedHoles)
            break;
        if (!point.hit)
            continue;
        const std::optional<Place> place = PlaceOf(point, format);
        const double diameter = DrillDiameter(input.tools, point.tool, format.metric);
        if (place && diameter <= kLargestCheckedDrill) {
            holes.push_back(*place);
            diameters.push_back(diameter);
        }
    }
    return HolesCollide(holes, diameters);
}

// Which zero modes the digits allow: a file that leaves its leading zeros out never starts a
// value of several digits with one, and one that leaves its trailing zeros out never ends a
// value with one. Values of one width keep both (and read the same either way).
std::vector<FormatChoice::Zeros> ZeroModes(const GuessInput& input) {
    using Zeros = FormatChoice::Zeros;
    if (input.zeros)
        return {*input.zeros};
    bool leadingZero = false;
    bool trailingZero = false;
    auto look = [&](const WrittenNumber& number) {
        if (number.kind != WrittenNumber::Kind::Digits || number.digits < 2)
            return;
        if (number.value < PowerOfTen(number.digits - 1))
            leadingZero = true;
        if (std::fmod(number.value, 10.0) == 0.0)
            trailingZero = true;
    };
    for (const WrittenPoint& point : input.points) {
        look(point.x);
        look(point.y);
    }
    if (leadingZero && !trailingZero)
        return {Zeros::Leading};
    if (trailingZero && !leadingZero)
        return {Zeros::Trailing};
    const Zeros current = input.current.zeros == Zeros::Leading ? Zeros::Leading : Zeros::Trailing;
    return {current, current == Zeros::Leading ? Zeros::Trailing : Zeros::Leading};
}

std::vector<FormatChoice> Candidates(const GuessInput& input) {
    using Zeros = FormatChoice::Zeros;
    const bool digits =
        std::any_of(input.points.begin(), input.points.end(), [](const WrittenPoint& p) {
            return p.x.kind == WrittenNumber::Kind::Digits ||
                   p.y.kind == WrittenNumber::Kind::Digits;
        });
    std::vector<bool> units;
    if (input.metric) {
        units = {*input.metric};
    } else {
        units = {false, true};
    }
    std::vector<FormatChoice> candidates;
    if (!digits) {
        for (const bool metric : units)
            candidates.push_back({metric, metric ? 3 : 2, metric ? 3 : 4, Zeros::Decimal});
    } else {
        // In the order a plausible one is preferred when the current format is not.
        const std::pair<int, int> kInch[] = {{2, 4}, {2, 5}, {2, 3}};
        const std::pair<int, int> kMetric[] = {{3, 3}, {4, 2}};
        std::vector<FormatChoice> layouts;
        auto add = [&](bool metric, std::pair<int, int> counts) {
            if (std::find(units.begin(), units.end(), metric) != units.end())
                layouts.push_back({metric, counts.first, counts.second, Zeros::Leading});
        };
        if (input.digits) {
            // Only the units are open.
            add(false, *input.digits);
            add(true, *input.digits);
        } else {
            add(false, kInch[0]);
            for (const auto& counts : kMetric)
                add(true, counts);
            add(false, kInch[1]);
            add(false, kInch[2]);
        }
        const std::vector<Zeros> zeros = ZeroModes(input);
        for (const FormatChoice& layout : layouts) {
            for (const Zeros mode : zeros) {
                FormatChoice candidate = layout;
                candidate.zeros = mode;
                candidates.push_back(candidate);
            }
        }
    }
    // The current format goes first, so that a reading it shares is named as it.
    FormatChoice current = input.current;
    if (!digits)
        current.zeros = Zeros::Decimal;
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const FormatChoice& c) { return SameReading(c, current); });
    if (found != candidates.end())
        std::rotate(candidates.begin(), found, found + 1);
    return candidates;
}

}  // namespace

bool SameReading(const FormatChoice& a, const FormatChoice& b) {
    using Zeros = FormatChoice::Zeros;
    if (a.metric != b.metric || a.zeros != b.zeros)
        return false;
    switch (a.zeros) {
        case Zeros::Leading:
            return a.integerDigits == b.integerDigits;
        case Zeros::Trailing:
            return a.decimalDigits == b.decimalDigits;
        case Zeros::Decimal:
            return true;
    }
    return false;
}

GuessResult GuessFormat(const GuessInput& input) {
    GuessResult result;
    std::vector<Bounds> seen;
    std::vector<FormatChoice> plausible;
    const std::vector<FormatChoice> candidates = Candidates(input);
    bool currentPlausible = false;
    for (const FormatChoice& candidate : candidates) {
        const std::optional<Bounds> bounds = BoundsOf(input, candidate);
        // Another name for a reading already looked at (values of one width read the same
        // with either zero mode; the leading-zero formats of one unit differ only in their
        // decimals).
        if (!bounds || std::find(seen.begin(), seen.end(), *bounds) != seen.end())
            continue;
        seen.push_back(*bounds);
        if (PlausibleSize(*bounds) && !HolesCollide(input, candidate)) {
            plausible.push_back(candidate);
            // The candidates start with the current format when it is one.
            currentPlausible = currentPlausible || &candidate == &candidates.front();
        }
    }
    if (plausible.empty())
        return result;
    result.choice = plausible.front();
    FormatChoice current = input.current;
    if (candidates.front().zeros == FormatChoice::Zeros::Decimal)
        current.zeros = FormatChoice::Zeros::Decimal;
    result.current = currentPlausible && SameReading(candidates.front(), current);
    result.alsoPlausible.assign(plausible.begin() + 1, plausible.end());
    return result;
}

}  // namespace holvane

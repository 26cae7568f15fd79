/*
 * Awards place points at one table. AwardTablePoints counts, for each scored player, the scored
 * players above and level with it. PlacePoints averages the points of those shared places.
 */
#include "app/core/PointsAward.h"

#include <stdexcept>

namespace pelvaro {

int PlacePoints(int higher, int equal) {
  if (higher < 0 || equal < 1) throw std::invalid_argument("PlacePoints: no such place");
  // Places higher+1 .. higher+equal, numbered from 1.
  int64_t sum = 0;
  for (int place = higher + 1; place <= higher + equal; ++place)
    if (place <= static_cast<int>(kPlacePoints.size())) sum += kPlacePoints[place - 1];
  const int64_t quotient = sum / equal;
  const int64_t twiceRest = 2 * (sum % equal);
  // Comparing twice the remainder with equal rounds without fractions: above half rounds up, and
  // exactly half rounds up only when the quotient is odd.
  const bool up = twiceRest > equal || (twiceRest == equal && quotient % 2 != 0);
  return static_cast<int>(up ? quotient + 1 : quotient);
}

std::vector<std::optional<int>> AwardTablePoints(std::span<const std::optional<int64_t>> scores) {
  std::vector<std::optional<int>> points(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) {
    if (!scores[i]) continue;
    int higher = 0;
    int equal = 0;
    for (const std::optional<int64_t>& other : scores) {
      if (!other) continue;
      if (*other > *scores[i]) ++higher;
      if (*other == *scores[i]) ++equal;
    }
    points[i] = PlacePoints(higher, equal);
  }
  return points;
}

}  // namespace pelvaro

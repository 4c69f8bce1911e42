// Where a carousel puts its items: each arrangement type is a function from
// an item's offset (in items, from the current position; fractional while
// scrolling) to a 3D transform of the item about the carousel's centre.
// The carousel view draws with 2D transforms only, so `carouselProjection`
// turns a 3D transform into the affine transform that shows the item's
// centre and its two half-axes where the perspective puts them, with a
// depth for ordering and a flag for items whose back faces the viewer.
//
// Ring, cylinder and wheel arrangements spread `count` items over `arc`
// radians; their radius is the one at which neighbours sit one spaced item
// width apart (or the option given). Inverted forms negate the radius, so
// the ring is seen from inside. Cover flow (7) turns an item by the tilt as
// it leaves the centre over one item of offset, its second form (8) over
// half an item; time machine (9) sends later items back and up, its
// inverted form (10) back and down. A vertical carousel swaps x and y.
#pragma once

#include "platform/foundation/CGGeometry.h"
#include "platform/quartz/CATransform3D.h"

namespace pavo::uikit {

enum class CarouselType : int {
    linear = 0,
    rotary = 1,
    invertedRotary = 2,
    cylinder = 3,
    invertedCylinder = 4,
    wheel = 5,
    invertedWheel = 6,
    coverFlow = 7,
    coverFlow2 = 8,
    timeMachine = 9,
    invertedTimeMachine = 10,
    custom = 11,
};

// The option codes a carousel view asks its delegate about.
enum CarouselOption : int {
    CarouselOptionWrap = 0,
    CarouselOptionShowBackfaces = 1,
    CarouselOptionOffsetMultiplier = 2,
    CarouselOptionVisibleItems = 3,
    CarouselOptionCount = 4,
    CarouselOptionArc = 5,
    CarouselOptionAngle = 6,
    CarouselOptionRadius = 7,
    CarouselOptionTilt = 8,
    CarouselOptionSpacing = 9,
    CarouselOptionFadeMin = 10,
    CarouselOptionFadeMax = 11,
    CarouselOptionFadeRange = 12,
    CarouselOptionFadeMinAlpha = 13,
};

struct CarouselGeometry {
    CarouselType type = CarouselType::linear;
    CGFloat itemWidth = 100; // along the scroll direction
    CGFloat spacing = 1;     // times the item width between neighbours
    CGFloat tilt = 0.9;      // cover-flow turn and time-machine rise
    CGFloat count = 0;       // items on a ring, cylinder or wheel; 0: the item count
    CGFloat arc = 0;         // radians those items cover; 0: a full turn
    CGFloat radius = 0;      // 0: from the spacing and the arc
    bool vertical = false;   // scrolls along y instead of x
};

// Items the ring, cylinder or wheel spreads over `arc`, given how many
// items there are (at least one).
CGFloat carouselRingCount(const CarouselGeometry &g, CGFloat itemCount);
CGFloat carouselRadius(const CarouselGeometry &g, CGFloat itemCount);
// The transform of an item at `offset`; the custom type answers identity
// (the carousel view asks its delegate instead).
CATransform3D carouselTransform(const CarouselGeometry &g, CGFloat offset, CGFloat itemCount);

struct CarouselProjection {
    CGAffineTransform transform{}; // about the carousel's centre
    CGFloat depth = 0;             // larger is nearer the viewer
    bool backFacing = false;
};

// `perspective` as the carousel view keeps it: the eye sits 500 /
// perspective points in front of the carousel (0: no perspective); `size`
// is the item's size.
CarouselProjection carouselProjection(const CATransform3D &t, CGFloat perspective, CGSize size);

// The opacity of an item at `offset` given the fade options.
CGFloat carouselFadeAlpha(CGFloat offset, CGFloat fadeMin, CGFloat fadeMax, CGFloat fadeRange,
                          CGFloat fadeMinAlpha);

} // namespace pavo::uikit

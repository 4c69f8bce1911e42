// Turning one still of the capture layer into what scripts receive: the
// photo's file data (a JPEG with the capture's metadata as EXIF), its
// metadata dictionary, the GPS dictionary added when geotagging applies,
// and the image, made from the file data, or from the pixels through the
// live filters when some are set.
//
// Everything here runs on whatever queue the still arrived on; nothing
// touches the camera control or the main thread.
#pragma once

#include "platform/capture/CaptureDevice.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSDictionary.h"
#include "platform/graphics/CGImage.h"
#include "platform/uikit/UIImage.h"

#include <functional>

class CLLocation;

namespace pavo::camera {

// The frame's pixels as an image, upright as the sensor lies; null for an
// empty frame.
CGImageRef imageOfFrame(const capture::Frame &frame);

// The metadata dictionary of a still taken by `device` (null: unknown).
Ref<NSDictionary> metadataOfPhoto(const capture::Photo &photo, const capture::CaptureDevice *device,
                                  double takenAt);
// The file data of a still: a JPEG carrying `metadata`; nil without pixels.
Ref<NSData> fileDataOfPhoto(const capture::Photo &photo, NSDictionary *metadata);

// A copy of the metadata with the GPS dictionary of `location` added; the
// metadata unchanged when it already has one or there is no location.
Ref<NSDictionary> metadataAddingLocation(NSDictionary *metadata, CLLocation *location);

// The image run through the filters in order (each gets the current image
// as its input image); cropped to the unfiltered image's extent when
// `clipsToOriginalExtent` is set or the result has no bounds. Nil when a
// filter gives no output.
Ref<CIImage> imageWithFilters(CIImage *image, NSArray *filters, bool clipsToOriginalExtent);

// The image orientation of an EXIF orientation (up for values outside 1..8).
UIImageOrientation imageOrientationForEXIF(int exifOrientation);

using Cropper = std::function<Ref<NSObject>(NSObject *image)>;

// The photo made from file data at scale 1, cropped by `crop` when given.
Ref<UIImage> photoFromFileData(NSData *data, const Cropper &crop);
// The photo made from the pixels: cropped by `crop` when given, run through
// the filters, rendered whole by the shared image context, with the image
// orientation of the metadata's EXIF orientation. Nil when the pixels are
// missing or the filters give nothing to render.
Ref<UIImage> filteredPhotoFromFrame(const capture::Frame &frame, NSArray *filters, bool clipsToOriginalExtent,
                                    NSDictionary *metadata, const Cropper &crop);

} // namespace pavo::camera

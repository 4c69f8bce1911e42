/*
 * Finds and loads a launch image in two stages: it picks an image name from the package's
 * Info.plist by orientation and portrait screen size, then tries that name with several scale
 * suffixes until a file decodes. The numeric orientation method only turns its number into text
 * and hands over to the string method, which does the work. Both the plist and the image files are
 * located through urlForFileName, so without a project folder the result is nil. Nothing is
 * cached, and each call reads the files again.
 */
#include "project/MKProjectLaunchImage.h"

#include "platform/foundation/ArchivingHooks.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSPropertyListSerialization.h"
#include "platform/foundation/NSURL.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/uikit/UIImage.h"

#include <array>

PAVO_OBJC_REGISTER(MKProjectLaunchImage)

void MKProjectLaunchImage::registerClass(pavo::objc::ClassBuilder<MKProjectLaunchImage> &b) {
    b.classMethod("imageExtension", &MKProjectLaunchImage::imageExtension)
        .method("urlForFileName:", &MKProjectLaunchImage::urlForFileName)
        .method("launchImageForDeviceType:orientation:",
                &MKProjectLaunchImage::launchImageForDeviceType_orientation)
        .method("launchImageForDeviceType:orientationString:",
                &MKProjectLaunchImage::launchImageForDeviceType_orientationString);
}

namespace {

// The size selects the plist entry; the suffix only decides which file is tried first.
struct Device {
    CGFloat width, height; // points, portrait
    const char *suffix;
};
// By device type code.
constexpr Device kDevices[] = {
    {320, 568, "@2x"},  {320, 480, ""},    {320, 480, "@2x"}, {320, 568, "@2x"},   {768, 1024, ""},
    {768, 1024, "@2x"}, {375, 667, "@2x"}, {414, 736, "@3x"}, {1024, 1366, "@2x"}, {834, 1112, "@2x"},
    {768, 1024, "@2x"}, {375, 812, "@3x"}, {414, 896, "@2x"}, {414, 896, "@3x"},   {834, 1194, "@2x"},
};
constexpr size_t kDeviceCount = sizeof(kDevices) / sizeof(kDevices[0]);
// Codes outside the table have the smallest phone's size; their files are
// looked for without a suffix first.
constexpr Device kOtherDevice = {320, 480, ""};

// Any text other than "@2x" and "@3x", including the empty suffix, counts as scale 1.
CGFloat scaleOfSuffix(const std::string &suffix) {
    return suffix == "@3x" ? 3 : suffix == "@2x" ? 2 : 1;
}

} // namespace

Ref<NSString> MKProjectLaunchImage::imageExtension() {
    return "png"_ns;
}

Ref<NSURL> MKProjectLaunchImage::urlForFileName(NSString *fileName) const {
    Ref<MKProject> p = project();
    Ref<NSURL> folder = p ? p->documentURL() : nullptr;
    if (!folder || !fileName) return nullptr;
    return folder->URLByAppendingPathComponent(fileName);
}

Ref<UIImage> MKProjectLaunchImage::launchImageForDeviceType_orientation(NSInteger deviceType,
                                                                        NSInteger orientation) const {
    Ref<NSString> text = orientation == 1 || orientation == 2 ? "Portrait"_ns : "Landscape"_ns;
    return launchImageForDeviceType_orientationString(deviceType, text.get());
}

Ref<UIImage> MKProjectLaunchImage::launchImageForDeviceType_orientationString(NSInteger deviceType,
                                                                              NSString *orientation) const {
    if (!orientation) return nullptr;
    // Codes 0 to 14 index the table; -1 or 15, for example, takes kOtherDevice.
    const Device &device =
        deviceType >= 0 && size_t(deviceType) < kDeviceCount ? kDevices[deviceType] : kOtherDevice;
    Ref<NSURL> plistURL = urlForFileName("Info.plist"_ns);
    if (!plistURL) return nullptr;
    Ref<NSData> data = NSData::dataWithContentsOfFile(plistURL->path());
    if (!data) return nullptr;
    Ref<NSObject> plist = NSPropertyListSerialization::propertyListWithData_options(data, 0);
    // A dynamic_cast of null gives null, so a failed parse and a root that is not a dictionary
    // both end at the check on entries.
    auto *info = dynamic_cast<NSDictionary *>(plist.get());
    auto *entries = info ? dynamic_cast<NSArray *>(info->objectForKey("UILaunchImages"_ns)) : nullptr;
    if (!entries) return nullptr;
    Ref<NSString> name;
    for (const Ref<NSObject> &item : *entries) {
        auto *entry = dynamic_cast<NSDictionary *>(item.get());
        if (!entry) continue;
        auto *entryOrientation = dynamic_cast<NSString *>(entry->objectForKey("UILaunchImageOrientation"_ns));
        auto *sizeText = dynamic_cast<NSString *>(entry->objectForKey("UILaunchImageSize"_ns));
        auto *entryName = dynamic_cast<NSString *>(entry->objectForKey("UILaunchImageName"_ns));
        CGSize size{};
        // The null checks must stay ahead of parseSize, which is given text read through sizeText.
        // An incomplete or malformed entry is skipped and does not end the search.
        if (!entryOrientation || !sizeText || !entryName || !entryOrientation->isEqualToString(orientation) ||
            !pavo::foundation::parseSize(sizeText->utf8(), size))
            continue;
        // The last matching entry wins.
        if (size.width == device.width && size.height == device.height) name = entryName;
    }
    if (!name) return nullptr;
    // The device's own suffix leads and the others follow without repeating it: a "@3x" device
    // tries "@3x", "@2x", then no suffix.
    std::vector<std::string> suffixes = {device.suffix};
    for (const char *other : {"@2x", "@3x", ""})
        if (other != suffixes.front()) suffixes.push_back(other);
    for (const std::string &suffix : suffixes) {
        Ref<NSURL> file = urlForFileName(NSString::fromUTF8(name->utf8() + suffix + ".png"));
        Ref<NSData> bytes = file ? NSData::dataWithContentsOfFile(file->path()) : nullptr;
        if (!bytes) continue;
        // The scale comes from the suffix of the file found, not from the device, so a "@2x" file
        // used on a "@3x" device is still loaded at scale 2. Data that does not decode moves on to
        // the next suffix.
        if (Ref<UIImage> image = UIImage::imageWithData_scale(bytes, scaleOfSuffix(suffix))) return image;
    }
    return nullptr;
}

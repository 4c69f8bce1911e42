/*
 * Translates between mask bits and the platform's type texts through one shared table whose index
 * is the bit number, so reordering the code kinds changes what existing masks mean.
 */
#include "device/camera/PAVOCameraCodeTypes.h"

#include "platform/vision/AVMetadataObject.h"
#include "platform/vision/CodeReader.h"

#include <utility>

namespace pavo::camera {

const std::vector<Ref<NSString>> &codeTypeTable() {
    // The initialiser runs once even if the session queue and main thread arrive together.
    static const std::vector<Ref<NSString>> table = [] {
        std::vector<Ref<NSString>> types;
        for (int i = 0; i < vision::kCodeKindCount; ++i)
            types.push_back(NSString::fromUTF8(vision::metadataObjectType(vision::CodeKind(i))));
        return types;
    }();
    return table;
}

Ref<NSArray> arrayForMachineReadableObjectTypes(uint64_t mask, NSArray *availableTypes) {
    std::vector<Ref<NSObject>> chosen;
    const std::vector<Ref<NSString>> &table = codeTypeTable();
    // Mask 5 picks entries 0 and 2, if offered. The shift needs i below 64.
    for (size_t i = 0; i < table.size(); ++i)
        if ((mask >> i) & 1 && availableTypes && availableTypes->containsObject(table[i].get()))
            chosen.push_back(table[i]);
    return NSArray::arrayWithVector(std::move(chosen));
}

uint64_t machineReadableObjectTypeFromStringType(NSString *type) {
    if (!type) return 0;
    const std::vector<Ref<NSString>> &table = codeTypeTable();
    // A match at entry 3 returns 8; the 64-bit one keeps high shifts from overflowing an int.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i]->isEqual(type)) return uint64_t(1) << i;
    return 0;
}

} // namespace pavo::camera

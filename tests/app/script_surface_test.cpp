// What scripts reach of each script-facing class through the shipped bridge
// description, loaded as the player loads it: every member the classes offer
// scripts resolves in the machine (a property by its key, a method by its
// selector and arity, through the class chain), and scripts running on it
// reach the keys that only the undefined-key handlers take. A member left out
// of a class's exposure, or described with another arity than the one it is
// registered with, fails here by name.
#include "app_test_util.h"

#include "bridge/bridge.h"
#include "brindle/brindle_hash.h"
#include "brindle/brindle_value.h"
#include "charts/PAVOChartView.h"
#include "data/PAVODatabaseSQLite.h"
#include "device/location/PAVOLocation.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/DelayedPerform.h"
#include "platform/foundation/NSAttributedString.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSSet.h"
#include "platform/mapkit/CLLocation.h"
#include "platform/uikit/FlexLayout.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"
#include "support/scratch_dir.h"
#include "views/PAVOButton.h"

#include <string>
#include <vector>

namespace script_surface_test {

// One row per script class (the name scripts use). A member is a property key,
// or a method: a selector with colons, "name()" for one without parameters,
// "+" first for a class method.
struct Surface {
    // The name looked up among the machine's script classes, not necessarily the native class
    // name: the row for AnimationElement covers a class whose instances report themselves as
    // PAVOAnimationElement. The same name may stand in several rows, as Rect, Device and Data do;
    // each row is looked up again and checked on its own.
    const char *scriptClass;
    // The spelling decides how an entry is checked. "running" is looked up as a property, "stop()"
    // as a method without parameters, "stop:" as a method with one, and "+system()" as a class
    // method. Dropping the parentheses from "stop()" would turn it into a property lookup and test
    // something else.
    std::vector<std::string> members;
};

// The layout keys every view takes under "flex_", and the property helper's
// keys, through each view's undefined-key handlers.
const std::vector<std::string> kSharedViewKeys = {"flex_isEnabled",
                                                  "flex_isIncludedInLayout",
                                                  "flex_isEnabledAndInLayout",
                                                  "flex_direction",
                                                  "flex_flexDirection",
                                                  "flex_justifyContent",
                                                  "flex_alignContent",
                                                  "flex_alignItems",
                                                  "flex_alignSelf",
                                                  "flex_position",
                                                  "flex_flexWrap",
                                                  "flex_overflow",
                                                  "flex_display",
                                                  "flex_flexGrow",
                                                  "flex_flexShrink",
                                                  "flex_valueFlexBasis",
                                                  "flex_valueWidth",
                                                  "flex_valueHeight",
                                                  "flex_valueMinWidth",
                                                  "flex_valueMinHeight",
                                                  "flex_valueMaxWidth",
                                                  "flex_valueMaxHeight",
                                                  "flex_structMargin",
                                                  "flex_structPadding",
                                                  "flex_structBorder",
                                                  "flex_structArrayPositionValue",
                                                  "flex_undefinedAspectRatio",
                                                  "transformString",
                                                  "rotationAngle",
                                                  "anchorPoint",
                                                  "borderColorValue",
                                                  "borderThickness",
                                                  "cornerRadius",
                                                  "tintColorValue",
                                                  "fakeTintColorValue",
                                                  "layerShadowColorValue",
                                                  "layerShadowOpacity",
                                                  "layerShadowOffsetString",
                                                  "layerShadowRadius",
                                                  "userInteractionEnabled",
                                                  "multipleTouchEnabled",
                                                  "exclusiveTouch",
                                                  "borderColor",
                                                  "borderWidth"};

// Hands out the table by reference. It is a function-local static, so it is built once, on the
// first call, when the shared key list it copies already exists, and it lives to the end of the
// program. Callers can hold references to its rows while they loop.
const std::vector<Surface> &surfaces() {
    // A class may be spread over several rows, so adding members to a new row is as good as
    // extending an old one. Mind the commas between members: adjacent string literals join into
    // one. The long recurrence selector of PAVOEvent uses that on purpose and becomes a single
    // name with nine colons, but a comma lost between two members would silently make one wrong
    // name of them.
    static const std::vector<Surface> rows = {
        {"UIView", kSharedViewKeys},
        {"PAVOTimer",
         {"interval", "repeat", "running", "init()",
          "initWithInterval:", "initWithInterval:repeat:", "start()", "stop()"}},
        {"Point", {"x", "y", "initWithX:y:"}},
        {"Size", {"width", "height", "initWithWidth:height:"}},
        {"Rect", {"x", "y", "width", "height", "initWithX:y:width:height:"}},
        {"EdgeInsets", {"top", "left", "bottom", "right", "initWithTop:left:bottom:right:"}},
        {"Offset", {"horizontal", "vertical", "initWithHorizontal:vertical:"}},
        {"Rect",
         {"rectWithInset:", "rectWithOffset:", "rectByUnion:", "rectByIntersection:", "containsPoint:",
          "containsRect:", "intersectsRect:", "minX()", "maxX()", "minY()", "maxY()", "midX()", "midY()"}},
        {"RegEx",
         {"+countMatches:target:options:", "+listMatches:target:options:", "+rangeMatches:target:options:",
          "+replaceMatches:target:template:options:"}},
        {"Device", {"deviceFamily", "deviceType", "numericSystemVersion"}},
        {"Data", {"position",     "littleEndian", "readUInt8()", "readUInt16()", "readUInt32()",
                  "readUInt64()", "readInt8()",   "readInt16()", "readInt32()",  "readInt64()",
                  "readFloat()",  "readDouble()", "writeUInt8:", "writeUInt16:", "writeUInt32:",
                  "writeUInt64:", "writeInt8:",   "writeInt16:", "writeInt32:",  "writeInt64:",
                  "writeFloat:",  "writeDouble:", "md5()",       "sha1()",       "sha256()",
                  "sha512()",     "base64()",     "port()",      "host()",       "addressDescription()"}},
        {"Date",
         {"initWithString:format:timezone:", "stringWithFormat:timezone:", "String()",
          "+knownTimeZoneNames()", "getCalendarComponent:", "era", "year", "month", "day", "hour", "minute",
          "second", "weekday", "weekdayOrdinal", "quarter", "weekOfMonth", "weekOfYear", "yearForWeekOfYear",
          "nanosecond"}},
        {"Locale", {"initWithIdentifier:", "+system()", "currencySymbolIsBefore"}},
        {"TimeZone", {"initWithNameOrAbbreviation:"}},
        {"IndexPath", {"initWithItem:inSection:", "String()"}},
        {"MutableData", {"appendNumber:", "append:", "bytesWithRange:"}},
        {"CustomView",
         {"identifier", "customViewTemplateID", "exposedProperties",
          "instanceForChildID:", "propagateEvent:arg:", "flex_valueWidth"}},
        {"Carousel",
         {"dataSet", "dataSetID", "cellView", "type", "vertical", "perspective", "wrap", "showBackfaces",
          "tilt", "spacing", "carouselItemWidth", "carouselItemHeight", "placeholdersCount",
          "itemHasReflection", "currentItemIndex",
          "scrollToItemAtIndex:animated:", "reload:", "rotationAngle"}},
        {"Image",
         {"imageInCarouselOfSize:targetSize:reflection:borderColor:borderWidth:", "renderingMode",
          "imageWithRenderingMode:"}},
        {"Color", {"colorSpaceModelAsString()"}},
        {"PAVOChartView",
         {"chartType",
          "dataSet",
          "dataSetID",
          "colorset",
          "setNeedsToReloadData()",
          "reloadIfNeeded:",
          "reload:",
          "notifyChangesToProperty:",
          "labelsColumns",
          "dataSetKeyPath",
          "animated",
          "autoAxisRanges",
          "showsLabelX",
          "showsLabelY",
          "axisLabelTextAttributesX",
          "axisLabelTextAttributesY",
          "pieRadius",
          "pieInnerRadius",
          "itemWidth",
          "itemDistance",
          "itemBorderWidth",
          "itemBorderColor",
          "itemPointStyle",
          "itemCornerRadius",
          "itemDecorationStyle",
          "axisRangeX",
          "axisVisibleRangeX",
          "axisRangeY",
          "axisVisibleRangeY",
          "axisGridIntervalX",
          "axisGridIntervalY",
          "showsAxisX",
          "showsAxisY",
          "axisLineWidth",
          "axisLineColor",
          "axisGridLineWidthX",
          "axisGridLineColorX",
          "axisGridLineWidthY",
          "axisGridLineColorY",
          "barStyle",
          "barGroupsPadding",
          "lineWidth",
          "lineSmooth",
          "areaStyle",
          "areaLineWidth",
          "areaSmooth",
          "areaLayeredStyleColorsAlpha",
          "pieClockwise",
          "pieSlicePadding",
          "pieAngleOffset",
          "pieAngleLenght",
          "pieBevel",
          "flex_valueWidth",
          "transformString"}},
        // Lists: tables and their cells, collections, page containers, carousels.
        {"TableView",
         {"runtimeInstance",
          "dataSet",
          "dataSetID",
          "cells",
          "sectionHeaderView",
          "sectionFooterView",
          "sectionDataSet",
          "cellHeight",
          "cellAutoHeight",
          "editing",
          "contentOffset",
          "setSectionDataSetID:",
          "reload:",
          "reloadData()",
          "selectRowAtIndex:animated:scrollPosition:",
          "deselectRowAtIndex:animated:",
          "scrollToRowAtIndex:atScrollPosition:animated:",
          "insertRowAtIndex:content:withRowAnimation:",
          "insertRowsAtIndexPaths:content:withRowAnimation:",
          "deleteRowsAtIndexPaths:withRowAnimation:",
          "deleteRowAtIndex:withRowAnimation:",
          "setTableHeaderView:",
          "setTableFooterView:",
          "setEditing:animated:",
          "setContentOffset:animated:",
          "initWithStyle:",
          "reload:keepSelection:",
          "insertRowsAtIndexPaths:withRowAnimation:",
          "setNeedsToReloadTable()"}},
        // (A cell's script instance is a raw machine pointer: no script member.)
        {"TableViewCell",
         {"customView", "identifier", "text", "detailText", "image", "style", "preferredEditingStyle",
          "leftActions", "rightActions", "runtimeInstance", "customViewTemplateID", "customViewSubnode",
          "mainBackgroundColor", "alternateBackgroundColor"}},
        {"TableViewHeaderFooterView", {"customView", "textLabel", "runtimeInstance"}},
        // (A row action runs its event for the table with a native completion block: no script member.)
        {"TableViewRowAction",
         {"style", "title", "backgroundColor", "image", "runtimeInstance", "initWithStyle:title:"}},
        {"CollectionView",
         {"runtimeInstance", "dataSet", "dataSetID", "cellView", "contentOffset", "reload:",
          "setContentOffset:animated:", "+cellIdentifierForCellType:", "setNeedsToReloadControl()"}},
        {"CollectionViewCell", {"customView", "identifier", "defaultCellView"}},
        {"PageContainer",
         {"runtimeInstance", "dataSet", "dataSetID", "dataSetKeyPath", "navigationStyle", "selectedIndex",
          "selectedPage", "customView", "subnodes",
          "goToPageAtIndex:animated:", "reload:", "initWithNavigationStyle:", "setNeedsToReload()"}},
        {"TaggedViewController", {"tag", "customView", "identifier"}},
        {"CarouselCell", {"customView", "identifier"}},
        {"Carousel", {"setNeedsToReloadControl()"}},
        // Controls and views: buttons, text, switches and sliders, containers, shapes, pickers, bars, map,
        // alerts, gestures, animations, filters.
        // (The touch relays take the platform's touch set and event, and the hierarchy walk a native
        // block: no script members.)
        {"UIView",
         {"instancesWithIDs:recursive:", "logViewHierarchy()", "pavoBackgroundObject",
          "exposedBackgroundColor", "setInternalBackgroundColor:", "setBackgroundGradient:",
          "updateBackgroundGradientWhenSizeChanges()"}},
        // (The page indicator under the page containers draws itself for them and is no script class.)
        {"UIControl",
         {"enabled", "selected", "highlighted", "state", "tracking", "touchInside",
          "contentHorizontalAlignment", "contentVerticalAlignment"}},
        {"PAVOButton",
         {"title", "font", "fakeTintColor", "runtimeInstance",
          "setTitle:forState:", "setTitleColor:forState:", "actionEvent:",
          "setEdgeInsetsValue:type:position:key:", "+buttonWithStyle:runtime:", "+fontFromCodedString:",
          "+codedStringFromFont:", "initWithType:", "+edgeInsetsFrom:withValue:atPosition:", "statesArray"}},
        {"PAVOLabel",
         {"heightThatFits", "textType", "rawText", "text", "font", "textColor", "textAlignment",
          "numberOfLines", "lineBreakMode", "runtimeInstance"}},
        {"PAVOTextField",
         {"textType",
          "rawText",
          "text",
          "nextField",
          "endEditingOnReturn",
          "placeholder",
          "font",
          "textColor",
          "textAlignment",
          "borderStyle",
          "secureTextEntry",
          "clearButtonMode",
          "keyboardType",
          "editing",
          "runtimeInstance",
          "becomeFirstResponder()",
          "resignFirstResponder()",
          "autocorrectionType",
          "autocapitalizationType",
          "spellCheckingType",
          "leftView",
          "leftViewMode",
          "rightView",
          "rightViewMode",
          "inputView",
          "inputAccessoryView",
          "getTextInputTraitsProperty:notFoundValue:"}},
        {"PAVOTextView",
         {"textType", "rawText", "text", "font", "textColor", "textAlignment", "editable", "selectable",
          "selectedRange", "keyboardType", "editing", "contentOffset", "contentSize", "runtimeInstance",
          "appendText:", "becomeFirstResponder()", "resignFirstResponder()"}},
        {"UISwitch", {"on", "onTintColor", "thumbTintColor", "onImage", "offImage", "setOn:animated:"}},
        {"PAVOSwitch", {"fakeTintColor", "runtimeInstance"}},
        {"UISlider",
         {"value", "minimumValue", "maximumValue", "continuous", "minimumTrackTintColor",
          "maximumTrackTintColor", "thumbTintColor", "minimumValueImage", "maximumValueImage",
          "setValue:animated:", "setMinimumTrackImage:forState:", "setMaximumTrackImage:forState:",
          "setThumbImage:forState:"}},
        {"PAVOSlider", {"fakeTintColor", "fakeMinimumTrackTintColor", "runtimeInstance"}},
        {"UIStepper",
         {"value", "minimumValue", "maximumValue", "stepValue", "wraps", "continuous", "autorepeat"}},
        {"PAVOStepper", {"fakeTintColor", "runtimeInstance"}},
        {"UIActivityIndicatorView",
         {"activityIndicatorViewStyle", "color", "hidesWhenStopped", "animating", "startAnimating()",
          "stopAnimating()"}},
        {"PAVOActivityIndicatorView", {"initiallyStarted", "runtimeInstance"}},
        {"PAVOView",
         {"customView", "rowIndex", "dataSetID", "dataSet", "passthroughTouches", "autoContentSize",
          "contentSize", "contentOffset", "runtimeInstance", "image", "reload:", "customViewTemplateID",
          "reload:onlyFromDataSet:", "setNeedsToReloadView()", "calculateFlexContentSize()",
          "resetCustomViewFrame()"}},
        {"CustomView",
         {"identifier", "customViewTemplateID", "exposedProperties",
          "instanceForChildID:", "propagateEvent:arg:", "setValue:forExposedProperty:",
          "valueForExposedProperty:", "customViewExposedProperties", "fakeTintColor"}},
        {"PAVOGradient",
         {"gradientType", "center", "minPosition", "maxPosition", "colors", "locations", "init()",
          "addColorStopWithColor:atLocation:", "removeColorStopAtIndex:", "updateColorStopAtIndex:withColor:",
          "updateColorStopAtIndex:withLocation:", "colorsAndLocations", "isEqualToGradient:"}},
        {"PAVOShape",
         {"regularShape", "runtimeInstance", "fillColor", "fillGradient", "strokeColor", "strokeThickness",
          "fillObject", "strokeObject"}},
        {"PAVOLine", {"isHorizontal", "lineColor", "secondaryLineColor"}},
        {"PAVOPolygon", {"isStar", "sides", "internalRadius"}},
        {"PAVORectangle", {"radius", "cornerMask", "borderStyle"}},
        {"PAVOStackView",
         {"autoSize", "runtimeInstance", "axis", "alignment", "distribution", "spacing", "arrangedSubviews",
          "addArrangedSubview:", "insertArrangedSubview:atIndex:", "removeArrangedSubview:",
          "instanceForChildID:"}},
        {"PAVOImageBuffer",
         {"image", "width", "height", "initWithWidth:height:", "+valueFrom:G:B:A:", "getColorAt:y:",
          "getValueAt:y:", "setColorAt:y:color:", "setValueAt:y:value:", "setRGBAt:y:R:G:B:A:"}},
        {"PAVOImageView",
         {"image",
          "highlightedImage",
          "highlighted",
          "originalImage",
          "originalHighlightedImage",
          "imagesRenderingMode",
          "keepImageSize",
          "isShowingAnimatedImages",
          "useCache",
          "clipsToOriginalExtent",
          "filters",
          "fakeTintColor",
          "url",
          "path",
          "renderedImage",
          "runtimeInstance",
          "animationDuration",
          "animationRepeatCount",
          "animating",
          "setUrl:forceReload:",
          "startAnimating()",
          "stopAnimating()"}},
        {"PAVOWebView",
         {"urlString", "html", "runtimeInstance", "loadHTMLString:baseURLString:", "reset()",
          "setNeedsToReload()", "isShowingHtml()", "runJavaScript:onSuccessClosure:onFailureClosure:",
          "takeSnapshot()", "loadRemoteURL:", "loadLocalURL:"}},
        {"UISegmentedControl",
         {"numberOfSegments", "selectedSegmentIndex", "momentary",
          "insertSegmentWithTitle:atIndex:animated:", "removeSegmentAtIndex:animated:", "removeAllSegments()",
          "setTitle:forSegmentAtIndex:", "titleForSegmentAtIndex:", "setWidth:forSegmentAtIndex:",
          "widthForSegmentAtIndex:", "setEnabled:forSegmentAtIndex:", "isEnabledForSegmentAtIndex:"}},
        {"PAVOSegmentedControl",
         {"items", "fakeTintColor", "runtimeInstance",
          "addItem:animated:", "insertItem:atIndex:animated:", "removeItem:animated:", "removeAllItems()"}},
        {"PAVOSegmentedControlItem",
         {"enabled", "runtimeInstance", "segmentedControl", "index", "title", "image", "width", "content"}},
        {"PAVOToolbar", {"items", "fakeTintColor", "runtimeInstance"}},
        {"PAVOTabBarItem",
         {"title", "badgeValue", "tag", "enabled", "runtimeInstance",
          "initWithTabBarSystemItem:title:imageObjectID:tag:"}},
        {"PAVOBarButtonItem",
         {"title", "style", "width", "enabled", "tag", "runtimeInstance",
          "initWithBarButtonSystemItem:title:imageObjectID:style:width:"}},
        {"PAVOProgressView",
         {"progress", "fakeTintColor", "runtimeInstance", "setProgress:animated:", "fakeProgressTintColor"}},
        {"PAVOMap",
         {"zoom",
          "latitude",
          "longitude",
          "address",
          "showsPointOfInterest",
          "runtimeInstance",
          "zoomEnabled",
          "scrollEnabled",
          "rotateEnabled",
          "pitchEnabled",
          "showsBuildings",
          "showsUserLocation",
          "userTrackingMode",
          "annotations",
          "addAnnotation:",
          "addAnnotations:",
          "removeAnnotation:",
          "removeAnnotations:",
          "showAnnotations:animated:",
          "annotationsInRect:",
          "centerLatitude",
          "centerLongitude",
          "spanLatitudeDelta",
          "spanLongitudeDelta"}},
        {"PAVOPointAnnotation", {"inited", "latitude", "longitude", "tag", "title", "subtitle"}},
        {"PAVOPickerView",
         {"dataSetID", "dataSet", "runtimeInstance", "numberOfComponents", "numberOfRowsInComponent:",
          "selectedRowInComponent:", "selectRow:inComponent:animated:", "reloadAllComponents()",
          "reloadComponent:"}},
        {"PAVODatePicker",
         {"date", "minimumDate", "maximumDate", "datePickerMode", "countDownDuration", "minuteInterval",
          "localDate", "runtimeInstance", "setDate:animated:"}},
        {"PAVOAlertController",
         {"title", "message", "runtimeInstance",
          "initWithTitle:", "initWithTitle:message:", "initWithTitle:message:buttons:",
          "initWithTitle:message:buttons:closure:", "+alertControllerWithTitle:message:",
          "addActionWithTitle:style:", "raiseActionWithIndex:title:", "show()", "addActionWithTitle:"}},
        {"PAVOActionSheetController", {"show()", "showFromView:rect:"}},
        {"PAVOSearchBar",
         {"text", "placeholder", "prompt", "showsCancelButton", "showsBookmarkButton",
          "showsSearchResultsButton", "scopeButtonTitles", "selectedScopeButtonIndex", "showsScopeBar",
          "barTintColor", "keyboardType", "fakeTintColor", "runtimeInstance", "becomeFirstResponder()",
          "resignFirstResponder()", "setShowsCancelButton:animated:"}},
        {"UIGestureRecognizer",
         {"state", "enabled", "cancelsTouchesInView", "view", "numberOfTouches",
          "requireGestureRecognizerToFail:", "locationInView:", "locationOfTouch:inView:"}},
        {"UITapGestureRecognizer", {"numberOfTapsRequired", "numberOfTouchesRequired"}},
        {"PAVOTapGestureRecognizer", {"runtimeInstance"}},
        {"UILongPressGestureRecognizer",
         {"minimumPressDuration", "numberOfTapsRequired", "numberOfTouchesRequired", "allowableMovement"}},
        {"PAVOLongPressGestureRecognizer", {"runtimeInstance"}},
        {"UIPanGestureRecognizer",
         {"minimumNumberOfTouches", "maximumNumberOfTouches",
          "translationInView:", "setTranslation:inView:", "velocityInView:"}},
        {"PAVOPanGestureRecognizer",
         {"runtimeInstance", "pavoTranslationInView:", "setPavoTranslation:inView:", "pavoVelocityInView:"}},
        {"UIPinchGestureRecognizer", {"scale", "velocity"}},
        {"PAVOPinchGestureRecognizer", {"runtimeInstance"}},
        {"UIRotationGestureRecognizer", {"rotation", "velocity"}},
        {"PAVORotationGestureRecognizer", {"runtimeInstance", "rotationDegrees", "velocityDegrees"}},
        {"UISwipeGestureRecognizer", {"direction", "numberOfTouchesRequired"}},
        {"PAVOSwipeGestureRecognizer", {"runtimeInstance"}},
        {"Animation",
         {"animationID", "animationName", "animationRunning", "applyProperties", "speed", "animationProgress",
          "animationDuration", "animationGroups", "start()", "startAnimationAtTime:", "reverse()",
          "moveAnimationAtTime:", "pause()", "resume()", "stop()", "controlViewsInGroup:"}},
        {"AnimationElement",
         {"animationElementID",
          "animatedProperty",
          "removedOnCompletion",
          "beginTime",
          "duration",
          "repeatCount",
          "repeatDuration",
          "autoreverses",
          "calculationMode",
          "rotationMode",
          "fillMode",
          "keyTimes",
          "values",
          "biasValues",
          "continuityValues",
          "tensionValues",
          "setValue:forKeyframeAtIndex:",
          "addKeyframeAtTime:",
          "removeKeyframeAtIndex:",
          "moveKeyframeFromIndex:toTime:",
          "reset()",
          "remove()",
          "setTimingFunction:atIndex:",
          "timingFunctions",
          "beginTimeOffset",
          "speed",
          "countOfKeyTimes()",
          "objectInKeyTimesAtIndex:",
          "insertObject:inKeyTimesAtIndex:",
          "removeObjectFromKeyTimesAtIndex:",
          "replaceObjectInKeyTimesAtIndex:withObject:",
          "countOfTimingFunctions()",
          "objectInTimingFunctionsAtIndex:",
          "insertObject:inTimingFunctionsAtIndex:",
          "removeObjectFromTimingFunctionsAtIndex:",
          "replaceObjectInTimingFunctionsAtIndex:withObject:",
          "countOfValues()",
          "objectInValuesAtIndex:",
          "insertObject:inValuesAtIndex:",
          "removeObjectFromValuesAtIndex:",
          "replaceObjectInValuesAtIndex:withObject:",
          "countOfBiasValues()",
          "objectInBiasValuesAtIndex:",
          "insertObject:inBiasValuesAtIndex:",
          "removeObjectFromBiasValuesAtIndex:",
          "replaceObjectInBiasValuesAtIndex:withObject:",
          "countOfContinuityValues()",
          "objectInContinuityValuesAtIndex:",
          "insertObject:inContinuityValuesAtIndex:",
          "removeObjectFromContinuityValuesAtIndex:",
          "replaceObjectInContinuityValuesAtIndex:withObject:",
          "countOfTensionValues()",
          "objectInTensionValuesAtIndex:",
          "insertObject:inTensionValuesAtIndex:",
          "removeObjectFromTensionValuesAtIndex:",
          "replaceObjectInTensionValuesAtIndex:withObject:"}},
        {"AnimationGroup", {"animationGroupID", "animationElements", "animatedControls", "remove()"}},
        {"AnimationProperty",
         {"type", "property", "defaultValue", "initWithProperty:", "+typeForProperty:",
          "+defaultStringValueForProperty:", "+availableValueDirectivesForProperty:", "+isRotationProperty:",
          "+defaultValueForProperty:", "+maxValueForProperty:", "+minValueForProperty:"}},
        {"CIFilter",
         {"name", "inputKeys", "+pavoFilterWithName:", "+categories()", "+dumpFilterReference()",
          "+filterNamesInCategory:", "setDefaults()", "setBrindleValue:forKey:", "brindleValueForKey:",
          "outputImageWithClosure:rectToRender:scale:orientation:"}},
        {"CIVector", {"count", "X", "Y", "Z", "W", "initWithValues:", "valueAtIndex:"}},
        // Data sets and connectors.
        {"PAVODataSet",
         {"value",
          "error",
          "serverError",
          "errorMessage",
          "running",
          "cancelled",
          "treeData",
          "rows()",
          "columns()",
          "nameForColumn:",
          "valueForRow:column:",
          "rowsForBaseKeyPath:",
          "valueForBaseKeyPath:row:keyPath:",
          "keysForBaseKeyPath:",
          "keyPathsForArrayValues()",
          "savedKeys()",
          "saveKeys()",
          "run()",
          "stop()",
          "resetRunOnceFlag()",
          "runOnce",
          "runtimeInstance"}},
        {"PAVOInMemoryDataSet",
         {"initWithNRows:columns:", "setValue:forRow:column:", "setColumnName:forColumn:"}},
        {"PAVONavigationDataSet", {"windows()"}},
        {"PAVOPreferences", {"domainName", "read:", "write:value:", "reset()", "open()", "close()"}},
        {"PAVOFile",
         {"url", "path", "name", "extension", "error", "offset",
          "+open:mode:", "initWithURLObject:mode:", "close()", "seekToEnd()", "seekTo:", "readData()",
          "readDataOfLength:", "readString()", "readStringOfLength:", "writeData:", "writeString:"}},
        {"PAVOFileDataSet",
         {"fileID", "filePath", "type", "hasHeader", "separator", "encoding", "sanitizesFields",
          "trimsWhitespace", "recognizesBackslashesAsEscapes", "recognizesComments", "columnNames",
          "nColumns", "init()", "lines"}},
        {"PAVOGridDataSet", {"setValue:forRow:column:", "setColumnName:forColumn:"}},
        {"PAVOFileManager",
         {"directory",
          "path",
          "createSubDirIfNeeded",
          "init()",
          "directory:",
          "exists:",
          "isReadable:",
          "isWritable:",
          "isExecutable:",
          "isDeletable:",
          "isDirectory:",
          "copy:dest:",
          "move:dest:",
          "delete:",
          "createDirectory:",
          "contentsOfDirectory:",
          "appendPath:component:",
          "createFile:withContent:",
          "readData:",
          "readString:",
          "name:",
          "extension:",
          "path:",
          "open:mode:",
          "+URLToTempFileWithExtension:",
          "urlFromObject:"}},
        {"PAVODatabase",
         {"isConnected",
          "useSchema",
          "username",
          "password",
          "hostname",
          "database",
          "url",
          "port",
          "path",
          "affectedRows",
          "lastInsertedRowID",
          "errorCode",
          "encryption",
          "isError",
          "identifier",
          "errorMessage",
          "connect()",
          "execute:",
          "addRecord:toTable:",
          "updateRecord:inTable:whereClause:",
          "select:",
          "close()",
          "schemas()",
          "tables()",
          "tablesWithSchema:",
          "columnsForTable:extended:",
          "columnsForTable:schema:extended:",
          "escape:",
          "quoteIdentifier:",
          "sqlForTable:",
          "connectSync()",
          "executeSync:",
          "addSyncRecord:toTable:",
          "updateSyncRecord:inTable:whereClause:",
          "selectSync:",
          "schemasSync()",
          "tablesSync()",
          "tablesSyncWithSchema:",
          "columnsSyncForTable:extended:",
          "columnsSyncForTable:schema:extended:",
          "connect:onFailureClosure:",
          "execute:onSuccessClosure:onFailureClosure:",
          "addRecord:toTable:onSuccessClosure:onFailureClosure:",
          "updateRecord:inTable:whereClause:onSuccessClosure:onFailureClosure:",
          "select:onSuccessClosure:onFailureClosure:",
          "schemas:onFailureClosure:",
          "tables:onFailureClosure:",
          "tablesWithSchema:onSuccessClosure:onFailureClosure:",
          "columnsForTable:extended:onSuccessClosure:onFailureClosure:",
          "columnsForTable:schema:extended:onSuccessClosure:onFailureClosure:"}},
        {"PAVODatabaseSQLite",
         {"+open:", "+nativeTypes()", "columnsDescriptionForTable:", "columnsDescriptionForTable:schema:",
          "sqliteFileID", "copyToPathDirectory", "onConnectSQL"}},
        {"PAVODatabaseMySQL", {"columnsDescriptionForTable:", "columnsDescriptionForTable:schema:"}},
        {"PAVODatabasePostgreSQL", {"columnsDescriptionForTable:", "columnsDescriptionForTable:schema:"}},
        {"PAVODatabaseRookSQL",
         {"columnsDescriptionForTable:", "columnsDescriptionForTable:schema:",
          "startDataChangedNotification()", "stopDataChangedNotification()"}},
        {"PAVODatabaseRecord",
         {"names", "types", "values",
          "bindName:toValue:withType:", "bindNameToNULL:", "bindName:toText:", "bindName:toBool:",
          "bindName:toInt:", "bindName:toInt64:", "bindName:toDouble:", "bindName:toData:"}},
        {"PAVORecordSet",
         {"sql",
          "eof",
          "currentRow",
          "rowCount()",
          "columnCount()",
          "moveTo:",
          "moveNext()",
          "moveFirst()",
          "moveLast()",
          "movePrevious()",
          "hasRow()",
          "isCached()",
          "columnType:",
          "columnName:",
          "stringValue:",
          "blobValue:",
          "columnInt64Value:",
          "columnInt32Value:",
          "columnFloatValue:",
          "columnDoubleValue:",
          "columnBooleanValue:",
          "dataForRow:column:",
          "database",
          "interrupt()"}},
        // Network: REST client and requests, HTTP server, sockets, Bonjour, reachability.
        {"PAVOHTTPClient",
         {"protocol",
          "host",
          "authType",
          "basicAuth",
          "OAuth1Auth",
          "OAuth2Auth",
          "authDetails",
          "allowsCellularAccess",
          "requestCachePolicy",
          "timeoutIntervalForRequest",
          "timeoutIntervalForResource",
          "HTTPShouldSetCookies",
          "HTTPCookieAcceptPolicy",
          "networkServiceType",
          "baseUrl",
          "init()",
          "deleteAccessToken()",
          "runtimeInstance",
          "invalidateSessionManager",
          "+protocolStringFromProtocolType:",
          "+protocolTypeFromString:",
          "+protocolTypeFromUrlString:"}},
        {"PAVOHTTPConnection",
         {"method",
          "path",
          "orderedPathComponents",
          "headerParameters",
          "pathParameters",
          "queryParameters",
          "bodyParameters",
          "bodyMode",
          "responseSerializerType",
          "timeoutInterval",
          "useAuthentication",
          "redirectMode",
          "URL",
          "responseURL",
          "MIMEType",
          "expectedContentLength",
          "textEncodingName",
          "suggestedFilename",
          "allHeaderFields",
          "statusCode",
          "localizedStatusCodeString",
          "countOfBytesReceived",
          "countOfBytesSent",
          "countOfBytesExpectedToSend",
          "countOfBytesExpectedToReceive",
          "state",
          "task",
          "authRequestTask",
          "response",
          "originalRequest",
          "currentRequest",
          "init()",
          "initWithPath:",
          "send()",
          "sendWithSuccessClosure:failureClosure:",
          "cancel()",
          "+percentEncodedPathComponent:",
          "+percentEncodedQueryComponent:",
          "+percentEncodedQueryParameter:",
          "+percentEncodedFragmentComponent:",
          "tokenizedPath",
          "requestStateString",
          "+percentEncodedHostComponent:",
          "+percentEncodedUserComponent:",
          "+percentEncodedPasswordComponent:"}},
        {"NSURLSessionDataTask",
         {"taskIdentifier", "state", "countOfBytesReceived", "countOfBytesSent", "countOfBytesExpectedToSend",
          "countOfBytesExpectedToReceive", "originalRequest", "currentRequest", "response"}},
        // (start: and the sockets' connect, accept, bind and join forms that end in error: answer
        // through an error out-parameter, and the UDP filters take native blocks and queues: the
        // rows hold their script forms.)
        {"PAVOHTTPServer",
         {"shouldUseSecureConnections",
          "shouldAcceptWebDAV",
          "shouldAcceptPostMethod",
          "maxRequestContentLength",
          "documentRootInBundle",
          "documentRoot",
          "interface",
          "port",
          "listeningPort",
          "bonjourDomain",
          "bonjourType",
          "bonjourName",
          "publishedName",
          "TXTRecordDictionary",
          "running",
          "numberOfHTTPConnections",
          "init()",
          "start()",
          "stop()",
          "republishBonjour()",
          "runtimeInstance",
          "stop:"}},
        {"PAVOTCPSocket",
         {"userData",
          "info",
          "lastError",
          "socketCounter",
          "isConnected",
          "isDisconnected",
          "connectedHost",
          "connectedPort",
          "localHost",
          "localPort",
          "isIPv4",
          "isIPv6",
          "isSecure",
          "IPv4Enabled",
          "IPv6Enabled",
          "IPv4PreferredOverIPv6",
          "connectedAddress",
          "localAddress",
          "init()",
          "startTLS:",
          "+tlsSettings:setCertificatePath:keyPassword:",
          "+tlsSettings:setManuallyEvaluateTrust:",
          "+tlsSettings:setPeerName:",
          "acceptOnPort:",
          "acceptOnInterface:port:",
          "connectToHost:onPort:",
          "connectToHost:onPort:withTimeout:",
          "connectToHost:onPort:viaInterface:withTimeout:",
          "connectToAddress:",
          "connectToAddress:withTimeout:",
          "connectToAddress:viaInterface:withTimeout:",
          "progressOfRead()",
          "progressOfWrite()",
          "enableBackgroundingOnSocket()",
          "+hostFromAddress:",
          "+CRLFData()",
          "+CRData()",
          "+LFData()",
          "+ZeroData()",
          "+portFromAddress:",
          "disconnect()",
          "disconnectAfterReading()",
          "disconnectAfterWriting()",
          "disconnectAfterReadingAndWriting()",
          "readDataWithTimeout:tag:",
          "readDataWithTimeout:maxLength:tag:",
          "readDataWithTimeout:buffer:bufferOffset:tag:",
          "readDataWithTimeout:buffer:bufferOffset:maxLength:tag:",
          "readDataToLength:withTimeout:tag:",
          "readDataToLength:withTimeout:buffer:bufferOffset:tag:",
          "readDataToData:withTimeout:tag:",
          "readDataToData:withTimeout:maxLength:tag:",
          "readDataToData:withTimeout:buffer:bufferOffset:tag:",
          "readDataToData:withTimeout:buffer:bufferOffset:maxLength:tag:",
          "writeData:withTimeout:tag:",
          "runtimeInstance"}},
        {"PAVOUDPSocket",
         {"userData",
          "IPv4Enabled",
          "IPv6Enabled",
          "maxReceiveIPv4BufferSize",
          "maxReceiveIPv6BufferSize",
          "info",
          "lastError",
          "isIPv4Preferred",
          "isIPv6Preferred",
          "isIPVersionNeutral",
          "localHost",
          "localPort",
          "connectedHost",
          "connectedPort",
          "isConnected",
          "isClosed",
          "isIPv4",
          "isIPv6",
          "init()",
          "setPreferIPv4()",
          "setPreferIPv6()",
          "setIPVersionNeutral()",
          "bindToPort:interface:",
          "connectToHost:onPort:",
          "joinMulticastGroup:onInterface:",
          "leaveMulticastGroup:onInterface:",
          "enableBroadcast:",
          "receiveOnce()",
          "beginReceiving()",
          "pauseReceiving()",
          "sendData:withTimeout:tag:",
          "sendData:toHost:port:withTimeout:tag:",
          "close()",
          "closeAfterSending()",
          "runtimeInstance",
          "connectedAddress",
          "localAddress",
          "localAddress_IPv4",
          "localAddress_IPv6",
          "localHost_IPv4",
          "localHost_IPv6",
          "localPort_IPv4",
          "localPort_IPv6",
          "+familyFromAddress:",
          "+hostFromAddress:",
          "+portFromAddress:",
          "+isIPv4Address:",
          "+isIPv6Address:",
          "sendData:withTag:"}},
        {"PAVONetService",
         {"name", "type", "domain", "hostName", "port", "initWithDomain:type:name:port:", "publish()",
          "resolveWithTimeout:", "stop()", "initWithDomain:type:name:", "+dataFromTXTRecordDictionary:",
          "+dictionaryFromTXTRecordData:", "addresses", "TXTRecordData",
          "setTXTRecordData:", "publishWithOptions:", "startMonitoring()", "stopMonitoring()"}},
        {"NSNetService",
         {"name", "type", "domain", "hostName", "port", "addresses", "readableAddresses", "TXTRecordData",
          "resolveWithResolveClosure:erroreClosure:timeout:"}},
        {"PAVONetServiceBrowser",
         {"serviceType", "domain", "resolveTimeout", "discoveredServices", "runOnce", "init()",
          "searchForServicesOfType:inDomain:findClosure:removeClosure:errorClosure:",
          "searchForBrowsableDomainsWithFindClosure:removeClosure:errorClosure:",
          "searchForBrowsableDomains()", "searchForRegistrationDomains()"}},
        {"PAVONetworkReachability",
         {"networkReachabilityStatus", "isReachable", "isReachableViaWWAN", "isReachableViaWiFi",
          "localizedNetworkReachabilityStatusString", "init()",
          "initWithDomain:", "setOnStatusChangeClosure:", "startMonitoring()", "stopMonitoring()",
          "+getAllIPAddresses()", "+getIPAddress:", "+ipAddressForNetworkInterface:", "runtimeInstance"}},
        // Application shell: windows and their containers.
        {"UIViewController", {"transitionStyle", "openModal:closure:", "close:"}},
        // (The stored open closure is the machine's own pointer; scripts hand it over through the opens.)
        {"PAVOWindowController",
         {"objectID",
          "frame",
          "bounds",
          "runtimeInstance",
          "open:",
          "openIn:closure:",
          "openController:closure:",
          "selectedViewController()",
          "statusBarVisibility",
          "statusBarStyle",
          "dismissKeyboardOnTouch",
          "reset:",
          "String()",
          "firstResponder",
          "moveToNextField()",
          "setNavigationItem:",
          "setNavigationLeftItems:",
          "setNavigationRightItems:",
          "setNavigationBackItem:",
          "titleViewTemplateID",
          "portrait",
          "landscape",
          "switchToOrientation:duration:"}},
        {"PAVONavigationController",
         {"fakeTintColor", "navigationBarHiddenDefault", "navigationBarTranslucent", "statusBarVisibility",
          "statusBarStyle", "statusBarManagedByWindows", "preloadAllWindows", "runtimeInstance",
          "open:", "openIn:closure:", "openController:closure:", "selectedViewController()", "pop()",
          "pushViewController:animated:closure:"}},
        {"PAVOTabBarController",
         {"selectedViewController", "windows", "tabBarTranslucent", "fakeTintColor", "statusBarVisibility",
          "statusBarStyle", "statusBarManagedByWindows", "runtimeInstance",
          "open:", "openIn:closure:", "openController:closure:"}},
        {"PAVOSplitViewController",
         {"windows", "runtimeInstance",
          "open:", "openIn:closure:", "openController:closure:", "selectedViewController()",
          "openDetailWindowAtIndex:", "addBarButtonItem:inBar:", "removeBarButtonItem:fromBar:"}},
        // Every container's geometry, status bar and keys; the page containers.
        {"PAVOWindowController",
         {"center", "convertRect:fromView:", "convertRect:toView:", "automaticallyAdjustsScrollViewInsets"}},
        {"PAVONavigationController",
         {"objectID", "frame", "bounds", "center", "navigationBarTintColor", "imageWithObjectNumberID:",
          "barTintColorValue", "useBarColorForLargeTitle", "titleTextAttributes", "prefersLargeTitles"}},
        {"PAVOTabBarController",
         {"frame", "bounds", "center", "selectedIndex", "showViewController:sender:", "imageWithObjectID:",
          "barTintColorValue", "inheritsTitle", "customTitle", "tabBarItemWidth"}},
        {"PAVOSplitViewController",
         {"frame", "bounds", "center", "statusBarVisibility", "statusBarStyle", "statusBarManagedByWindows",
          "toolbar", "dataSet", "defaultMasterNavigationController", "primaryWidthPercentage",
          "showsDisplayModeButtonItem", "barTintColorValue"}},
        {"PAVOPageCurlViewController",
         {"frame", "bounds", "center", "runtimeInstance", "windows", "selectedIndex", "navigationOrientation",
          "statusBarVisibility", "statusBarStyle", "statusBarManagedByWindows", "open:", "openIn:closure:",
          "openController:closure:", "selectedViewController()", "showViewController:sender:",
          "setSelectedIndex:animated:closure:", "setSelectedViewController:animated:closure:",
          "selectedItemObjectID", "selectedItemIndex", "inheritsTitle", "customTitle", "inheritsNavItemPrompt",
          "customNavItemPrompt"}},
        {"PAVOPageScrollViewController",
         {"frame", "bounds", "center", "runtimeInstance", "windows", "selectedIndex", "statusBarVisibility",
          "statusBarStyle", "statusBarManagedByWindows", "open:", "openIn:closure:", "openController:closure:",
          "selectedViewController()", "pageControlHidden", "setPageControlIndicatorImages:",
          "pageControlBackgroundColorValue", "pageControlOnColorValue", "pageControlOffColorValue",
          "pageControlIndicatorDiameter", "pageControlIndicatorSpace", "selectedItemObjectID"}},
        // Sharing and the store, beacon frames, hexadecimal text to bytes.
        // (The byte-buffer form of the hexadecimal reader hands out native memory: no script member.)
        {"Data", {"+dataFromHexString:"}},
        // (The platform print controller the sharing object keeps is no script class.)
        {"PavoOSSharing",
         {"items", "excludedTypes", "printTarget", "+shareObject:", "+shareImage:", "+shareData:",
          "+shareString:", "+shareURL:", "+isPrintingAvailable()", "init()", "show()",
          "addExcludedType:", "printImage:", "printData:", "printText:", "printMarkupText:", "printItems:",
          "printItem:", "printFile:"}},
        {"PAVOAppStore", {"+requestReview()"}},
        {"ESSBeaconInfo", {"initWithBeaconID:txPower:RSSI:telemetry:", "+parseURLFromFrameData:"}},
        // Device facts, carrier and calls, keychain, digests, Bluetooth formats.
        {"Device",
         {"+currentDevice()",
          "deviceVersion()",
          "+deviceNameForVersion:",
          "deviceNameString()",
          "resolutionSize()",
          "deviceSize()",
          "isZoomed()",
          "deviceSizeInches:",
          "deviceSizeName:",
          "versionEqualTo:",
          "versionGreaterThan:",
          "versionLessThan:",
          "systemMajorVersion()",
          "systemMinorVersion()",
          "systemPatchVersion()",
          "language()",
          "vibrate()",
          "isPhone()",
          "isPad()",
          "isPavoPlayer()",
          "isRealDevice()"}},
        {"PAVONetworkInfo", {"init()", "subscriberCellularProvider"}},
        {"PAVOCarrier",
         {"allowsVOIP", "carrierName", "isoCountryCode", "mobileCountryCode", "mobileNetworkCode"}},
        {"PAVOCallCenter", {"init()", "currentCallList()", "callNumber:", "callID", "callState"}},
        {"PAVOCall", {"callID", "callState"}},
        {"PAVOKeychain",
         {"+serviceName()", "+passwordForAccount:", "+setPassword:forAccount:", "+passwordForHTTPServer()",
          "+setPasswordForHTTPServer:", "+applicationTemporaryDirectory()", "+SSLIdentityAndCertificates()",
          "+createNewIdentity()", "+createNewIdentityWithConfigurationDictionary:"}},
        {"PAVOCrypto",
         {"+md5FromData:", "+sha256FromData:", "+sha512:", "+UUID()", "+random128BitAESStringKey()",
          "+AES256EncryptData:withKey:", "+decryptData:withHexKey:hexIV:", "+hmacSHA256:withKey:",
          "+encodeDataToBase64:", "+decodeStringFromBase64:"}},
        {"PAVOGATTCodecs", {"+decodeValue:forCharacteristic:", "+encodeValue:forCharacteristic:"}},
        {"PAVOLocation",
         {"init()", "run()", "stop()", "startUpdatingLocation()", "stopUpdatingLocation()",
          "startMonitoringSignificantLocationChanges()", "stopMonitoringSignificantLocationChanges()",
          "startUpdatingHeading()", "stopUpdatingHeading()", "startAll()", "stopAll()", "requestAuthorization()",
          "dismissHeadingCalibrationDisplay()", "startMonitoringForRegion:", "stopMonitoringForRegion:",
          "allowDeferredLocationUpdatesUntilTraveled:timeout:", "disallowDeferredLocationUpdates()",
          "+locationServicesEnabled()", "+deferredLocationUpdatesAvailable()",
          "+significantLocationChangeMonitoringAvailable()", "+headingAvailable()", "+authorizationStatus()",
          "+dictForLocation:updatingLocationStartTime:", "+dictForHeading:updatingHeadingStartTime:",
          "desiredAccuracy", "distanceFilter", "activityType", "headingFilter", "headingOrientation",
          "pausesLocationUpdatesAutomatically", "showHeadingCalibration", "locationUsageMode",
          "locationUsageDescription", "geocoding", "enabledSensors", "location", "locations", "heading",
          "maximumRegionMonitoringDistance", "geocodeAddressDictionary:", "geocodeAddressString:",
          "geocodeAddressString:inRegion:", "reverseGeocodeLocation:", "cancelGeocode()", "value",
          "monitoredRegionList()"}},
        {"CLLocation",
         {"initWithLatitude:longitude:altitude:horizontalAccuracy:verticalAccuracy:timestamp:", "latitude()",
          "longitude()", "floorLevel()", "altitude", "horizontalAccuracy", "verticalAccuracy", "course", "speed",
          "timestamp"}},
        {"CLCircularRegion",
         {"initWithLatitude:longitude:radius:identifier:", "latitude", "longitude", "radius", "identifier",
          "notifyOnEntry", "notifyOnExit"}},
        {"BTRegisteredUUID",
         {"+sharedManager()", "services", "characteristics",
          "nameForUUIDString:", "nameForUUID:", "+isValidCBUUIDString:"}},
        {"ESSBeaconInfo",
         {"RSSI", "beaconID", "telemetry", "txPower",
          "+frameTypeForFrame:", "+beaconInfoForUIDFrameData:telemetry:RSSI:", "+URLStringFromFrameData:",
          "+hexStringToNSData:", "+telemetryForFrameData:"}},
        {"ESSBeaconID", {"initWithType:beaconID:", "beaconType", "beaconID", "description()"}},
        {"PAVOMotion",
         {"init()", "enableDeviceMotion", "enableAccelerometer", "enableGyro", "enableMagnetometer",
          "enableAltimeter", "enablePedometer", "enableActivity", "deviceMotionUpdateInterval",
          "accelerometerUpdateInterval", "gyroUpdateInterval", "magnetometerUpdateInterval",
          "showsDeviceMovementDisplay", "attitudeReferenceFrame", "availableAttitudeReferenceFrames",
          "deviceMotionAvailable", "accelerometerAvailable", "gyroAvailable", "magnetometerAvailable",
          "deviceMotionActive", "accelerometerActive", "gyroActive", "magnetometerActive",
          "isRelativeAltitudeAvailable", "isDistanceAvailable", "isFloorCountingAvailable",
          "isStepCountingAvailable", "isActivityAvailable", "stopAll()", "startDeviceMotionUpdates()",
          "startDeviceMotionUpdatesUsingReferenceFrame:", "startAccelerometerUpdates()", "startGyroUpdates()",
          "startMagnetometerUpdates()", "stopDeviceMotionUpdates()", "stopAccelerometerUpdates()",
          "stopGyroUpdates()", "stopMagnetometerUpdates()", "stopRelativeAltitudeUpdates()",
          "stopPedometerUpdates()", "stopActivityUpdates()", "value", "run()", "stop()", "errorMessage"}},
        // Contacts, calendars and reminders.
        {"PAVOAddressBook",
         {"+sharedAddressBook()", "init()", "authorizationStatus", "hasUnsavedChanges", "personCount", "groupCount",
          "error", "save()", "revert()", "addRecord:", "removeRecord:", "localizedStringForLabel:",
          "personWithRecordID:", "groupWithRecordID:", "sourceWithRecordID:", "allPeople()", "allPeopleInSource:",
          "allPeopleInSource:WithSortOrdering:", "peopleWithName:", "allGroups()", "allGroupsInSource:",
          "allSources()", "defaultSource()", "handleExternalChangeCallback()"}},
        {"PAVOABPerson",
         {"+createNewPerson()", "+createNewPersonInSource:", "+createPeopleInSource:withVCardRepresentation:",
          "+createVCardRepresentationWithPeople:", "firstName", "lastName", "middleName", "prefix", "suffix",
          "nickname", "firstNamePhonetic", "lastNamePhonetic", "middleNamePhonetic", "organization", "jobTitle",
          "department", "note", "birthday", "creationDate", "modificationDate", "kindOfPerson", "emails", "phones",
          "urls", "addresses", "instantMessagings", "socialProfiles", "dates", "relations", "image",
          "removeImage()", "hasImage", "imageWithFormat:", "removeFirstName()", "removeNote()",
          "removeModificationDate()", "allLinkedPeople()", "source()", "sortOrdering",
          "compositeNameFormatForRecord:", "compareWithPerson:ordering:", "localizedPropertyName:", "recordID",
          "recordType", "compositeName", "recordProperty:", "setRecordProperty:withValue:", "removeProperty:",
          "+dateFormatter()"}},
        {"PAVOABGroup",
         {"+createNewGroup()", "+createNewGroupInSource:", "name", "allMembers()", "allMembersWithSortOrdering:",
          "addMember:", "removeMember:", "recordID"}},
        {"PAVOABSource", {"type", "name", "recordID"}},
        {"PAVOABMultiValue",
         {"+createNewMultiValueOfType:inRecord:", "count", "type", "error", "elementAtIndex:",
          "addElementWithValue:label:", "insertElementWithValue:label:atIndex:", "removeElementAtIndex:",
          "saveChangesOnMultiValueElement:atIndex:"}},
        {"PAVOABMultiValueElement", {"identifier", "index", "type", "label", "localizedLabel", "value", "error"}},
        {"PAVOEventStore",
         {"init()", "initWithAuthorizationForEvent:andReminder:", "authorizationForEvent", "authorizationForReminder",
          "requestAccessForEvent()", "requestAccessForReminder()", "calendarsForEvents()", "calendarsForReminders()",
          "defaultCalendarForNewEvents()", "defaultCalendarForNewReminders()", "calendarWithIdentifier:",
          "createCalendarForEvents:", "createCalendarForReminders:", "EKSourceFromSourceType:",
          "addInternalPAVOCalendar:withIdentifier:", "removeInternalPAVOCalendarwithIdentifier:",
          "PAVOCalendarFromEKCalendarIdentifier:", "createEvent()", "eventWithIdentifier:",
          "eventsInDateRange:endDate:inCalendars:", "createReminder()",
          "remindersFromStartDate:endDate:completionState:inCalendars:", "remindersFromPredicate:",
          "calendarItemWithIdentifier:", "calendarItemsWithExternalIdentifier:", "eventError:"}},
        {"PAVOEvent",
         {"addAlarm:", "removeAlarm:", "addRecurrenceRule:", "removeRecurrenceRule:", "calendarItemIdentifier",
          "calendarItemExternalIdentifier", "calendar", "title", "location", "creationDate", "lastModifiedDate",
          "timeZone", "URL", "hasNotes", "notes", "hasAttendees", "attendees", "hasAlarms", "alarms",
          "hasRecurrenceRules", "recurrenceRules", "alarmWithAbsoluteDate:", "alarmWithRelativeOffset:",
          "recurrenceWithFrequency:interval:end:",
          "recurrenceWithFrequency:interval:daysOfTheWeek:daysOfTheMonth:monthsOfTheYear:weeksOfTheYear:"
          "daysOfTheYear:setPositions:end:",
          "eventIdentifier", "birthdayPersonID", "isDetached", "status", "availability", "allDay", "startDate",
          "endDate", "compareStartDateWithEvent:", "saveIncludingFutureEvents:", "removeIncludingFutureEvents:",
          "eventError:", "+dateFormatter()"}},
        {"PAVOReminder",
         {"title", "calendar", "alarms", "addAlarm:", "completed", "startDateComponents", "dueDateComponents",
          "completionDate", "save()", "remove()", "eventError:"}},
        {"PAVOCalendar",
         {"calendarIdentifier", "title", "CGColor", "type", "allowedEntityTypes", "supportedEventAvailabilities",
          "allowsContentModifications", "immutable", "subscribed", "save()", "remove()", "description()",
          "+readableType:", "+readableEntityMask:"}},
        {"PAVOAlarm", {"absoluteDate", "relativeOffset", "proximity", "structuredLocation", "+dateFormatter()"}},
        {"PAVORecurrenceRule",
         {"frequency", "interval", "firstDayOfTheWeek", "daysOfTheWeek", "daysOfTheMonth", "daysOfTheYear",
          "monthsOfTheYear", "weeksOfTheYear", "setPositions", "calendarIdentifier", "recurrenceEnd",
          "+dateFormatter()"}},
        // Sounds, the recorder, movies and the movie player.
        {"PAVOSound",
         {"initWithObject:", "initWithString:globalInstance:", "+open:", "play()", "pause()", "stop()", "resume()",
          "playing", "numberOfChannels", "duration", "pan", "volume", "currentTime"}},
        {"PAVOAudioRecorder",
         {"init()", "sampleRate", "channels", "quality", "recordAtTime:forDuration:",
          "beginRecordingAtTime:forDuration:", "pause()", "stop()", "deleteRecording()", "copyToFile:",
          "isRecording", "deviceCurrentTime", "currentTime", "seconds", "filePath", "data", "updateMeters()",
          "peakPowerForChannel:", "averagePowerForChannel:", "inputChannels", "maximumInputChannels",
          "preferredInputChannels", "outputChannels", "maximumOutputChannels", "preferredOutputChannels",
          "inputGain", "outputVolume", "inputLatency", "outputLatency", "currentSampleRate",
          "preferredSampleRate"}},
        {"PAVOMovie", {"init()", "initWithPath:", "path"}},
        {"PAVOMoviePlayer",
         {"contentPath", "movie", "movieSourceType", "movieMediaTypes", "allowsAirPlay", "airPlayVideoActive",
          "naturalSize", "fullscreen", "scalingMode", "controlStyle", "duration", "playableDuration", "loadState",
          "playbackState", "initialPlaybackTime", "endPlaybackTime", "shouldAutoplay", "readyForDisplay",
          "repeatMode", "errorLog", "isPreparedToPlay", "currentPlaybackTime", "currentPlaybackRate", "play()",
          "pause()", "stop()", "prepareToPlay()", "beginSeekingForward()", "beginSeekingBackward()",
          "endSeeking()", "setFullscreen:animated:", "contentURLPathObject", "contentURLObjectID",
          "shouldAutoplayInitialValue"}},
        // The photo library as a data set.
        {"PAVOCameraRoll",
         {"init()", "sourceType", "allowsEditing", "showImages", "showVideo", "ascending", "contentMode",
          "thumbsSize", "fetchedImages", "run()", "runOnce", "open()", "openAsset:",
          "openAsset:imageSize:contentMode:", "saveImageToCameraRoll:metadata:", "saveVideoToCameraRoll:",
          "+saveImageToCameraRoll:metadata:", "+saveVideoToCameraRoll:", "rows()", "valueForRow:column:"}},
        // Bluetooth: the central data set, the peripheral and the objects they hand out.
        {"PAVOBluetoothCentral",
         {"init()", "initWithProperties:", "services", "state", "isScanning", "knownPeripherals", "run()", "stop()",
          "scanForPeripheralsWithConfiguredServices()", "scanForPeripheralsWithServices:allowDuplicates:",
          "stopScan()", "retrieveConnectedPeripheralsForConfiguredServices()", "retrievePeripherals:",
          "connectPeripheral:notifyOnDisconnection:", "cancelPeripheralConnection:", "disconnectPeripherals()",
          "disconnectPeripheral:", "readValueForPeripheral:service:characteristic:",
          "writeValue:forPeripheral:service:characteristic:type:",
          "setNotifyValue:forPeripheral:service:characteristic:", "convertCharacteristicValue:",
          "convertValue:forCharacteristic:", "data", "characteristicUUID", "characteristicName", "serviceUUID",
          "serviceName", "peripheralId", "peripheralName", "decodedValue", "value"}},
        {"PAVOBluetoothPeripheral",
         {"init()", "services", "peripheralName", "state", "isAdvertising", "isRunning", "run()", "stop()",
          "startAdvertisingServiceName:UUID:", "stopAdvertising()", "setDesiredConnectionLatency:forCentral:",
          "addService:", "removeService:", "removeAllServices()", "respondToRequest:withResult:",
          "updateValue:forCharacteristic:onSubscribedCentrals:", "setValue:forCharacteristicUUID:",
          "setValue:forCharacteristic:", "publishedCharacteristic:"}},
        {"CBPeripheral", {"identifier", "name", "state", "RSSI", "services"}},
        {"CBService", {"UUID", "UUIDString", "isPrimary", "characteristics", "peripheral"}},
        {"CBCharacteristic",
         {"UUID", "UUIDString", "properties", "value", "isNotifying", "descriptors", "service"}},
        {"CBDescriptor", {"UUID", "UUIDString", "value", "characteristic"}},
        {"CBCentral", {"identifier", "maximumUpdateValueLength"}},
        {"CBATTRequest", {"central", "characteristicUUID", "offset", "value"}},
        // Eddystone and iBeacon scanning, and the beacons a ranging report lists.
        {"PAVOEddystoneScanner",
         {"init()", "startScanning()", "stopScanning()", "isScanning", "bluetoothManagerState", "onLostTimeout",
          "bluetoothState", "readableCentralManagerState()"}},
        {"PAVOiBeaconScanner",
         {"init()", "+authorizationStatus()", "requestWhenInUseAuthorization()", "requestAlwaysAuthorization()",
          "requestStateForBeaconsWithUUID:identifier:major:minor:",
          "startMonitoringBeaconsWithUUID:identifier:major:minor:",
          "stopMonitoringBeaconsWithUUID:identifier:major:minor:", "startRangingBeaconsWithUUID:major:minor:",
          "stopRangingBeaconsWithUUID:major:minor:"}},
        {"CLBeacon",
         {"UUID", "proximityUUID", "UUIDString", "major", "minor", "proximity", "accuracy", "rssi", "timestamp",
          "description()"}},
        // The camera control: session, filters, device controls, tap to focus, photos and videos.
        {"PAVOCamera",
         {"start()", "stop()", "running", "cameraQuality", "videoEnabled", "filters", "clipsToOriginalExtent",
          "position", "flash", "mirror", "whiteBalanceMode", "focusMode", "focusPointOfInterestSupported",
          "focusPointOfInterest", "adjustingFocus", "autoFocusRangeRestrictionSupported",
          "autoFocusRangeRestriction", "smoothAutoFocusSupported", "smoothAutoFocusEnabled", "exposureMode",
          "exposurePointOfInterestSupported", "exposurePointOfInterest", "adjustingExposure", "exposureDuration",
          "setExposureDuration:", "minExposureDuration", "maxExposureDuration", "ISO", "setISO:", "minISO",
          "maxISO", "lensAperture", "exposureTargetOffset", "exposureTargetBias", "minExposureTargetBias",
          "maxExposureTargetBias", "lowLightBoostSupported", "lowLightBoostEnabled",
          "automaticallyEnablesLowLightBoostWhenAvailable", "setCustomExposureWithDuration:ISO:",
          "toggleFlashMode()", "togglePosition()", "enableTorch:", "+toggleTorch", "+isFrontCameraAvailable",
          "+isRearCameraAvailable", "isFlashAvailable()", "isTorchAvailable()", "+exposureStringFromSeconds:",
          "setCornerRadius:", "cornerRadius", "focusAtPoint:", "exposureAtPoint:", "useDeviceOrientation",
          "autoFocusOnTap", "autoExposureOnTap", "zoomingEnabled", "maxScale", "disableRTPreview",
          "capture:onFailureClosure:", "startRecording:onFailureClosure:", "stopRecording()", "exactSeenImage",
          "geotag", "recording"}},
        // What the camera recognises, and its members for it.
        {"PAVORecognizedObject", {"type", "frame", "value"}},
        {"PAVORecognizedObjectView", {"lineColor", "sizeMultiplier"}},
        {"PAVOCamera",
         {"machineReadableObjectTypes", "recognizedObjectsTemplateID",
          "+arrayForMachineReadableObjectTypes:availableTypes:", "+machineReadableObjectTypeFromStringType:"}},
        // Places over the camera's picture: the device's pose, the markers, the view, its radar and the control.
        {"PAVOAugmentedRealityDeviceManager",
         {"+sharedInstance", "startUpdating()", "stopUpdating()", "heading", "location", "gravity", "latitude",
          "longitude"}},
        {"PAVOAugmentedRealityMarker",
         {"init()", "initWithDict:",
          "initWithLatitude:longitude:altitude:markerId:name:address:description:icon:types:",
          "refreshDistanceAndAngle()", "selected", "currentAngle", "currentDistance", "location", "name",
          "address", "description", "icon", "markerId", "index", "types", "markerView", "latitude", "longitude",
          "altitude"}},
        {"PAVOAugmentedRealityView",
         {"markers", "types", "angleOfView", "radius", "showRadar", "radarDistanceIndicators", "radarTextColor",
          "radarBackgroundColor", "radarMarkersColor", "radarAngleOfViewColor", "radarPosition", "start()",
          "stop()", "pause()", "running", "latitude", "longitude", "setNeedsToUpdateViewForMarkers()"}},
        {"PAVOAugmentedReality",
         {"runtimeInstance", "dataSet", "dataSetID", "+markersWithGooglePlacesJson:", "_reloadData()"}},
        {"PAVOAugmentedRealityRadarView",
         {"showDistanceIndicators", "radarTextColor", "radarBackgroundColor", "radarMarkersColor",
          "angleOfViewBackgroundColor"}},
        {"PAVOAugmentedRealityGlossyMarkerView",
         {"imageView", "title", "address", "distance", "isSelected", "padding", "bubbleArrowHeight"}},
    };
    // Rows come back in the order written, which is also the order in which the test checks them
    // and reports what is absent.
    return rows;
}

// A member string taken apart into what a bridged method record can be compared with. For
// "+fontFromCodedString:" that is the selector "fontFromCodedString:", arity 1 and the static flag
// set.
struct Method {
    // Keeps its colons, because it is compared as a whole with the name of the record's selector.
    // The leading "+" and a trailing "()" belong to the table's notation and are gone by then.
    std::string selector;
    // The number of colons in the selector. It has the role of the parameter count in the bridge
    // record and must equal it exactly, so a method described with one parameter too many or too
    // few does not match.
    uint16_t arity = 0;
    // Chooses where the search looks: in the metaclass of each class on the chain when set, in the
    // class itself otherwise. A class method listed without its "+" would therefore be sought
    // among the instance methods.
    bool isStatic = false;
};

// One mark is enough: a colon, trailing parentheses or a leading plus. The third test matters for
// entries such as "+toggleTorch", which has neither colon nor parentheses. A name with none of the
// marks, such as "flex_valueWidth", counts as a property.
bool isMethod(const std::string &member) {
    return member.find(':') != std::string::npos || member.ends_with("()") || member.starts_with("+");
}

// Takes the string by value because it strips the notation from its own copy; the table stays as
// written. Two traces: "+countMatches:target:options:" gives the selector
// "countMatches:target:options:" with arity 3, static; "init()" gives "init" with arity 0, an
// instance method. Meant for strings that isMethod accepts; a property key would come out as a
// method without parameters.
Method methodOf(std::string member) {
    Method m;
    // The plus is read and removed first, since the flag is its only trace afterwards. Left in
    // place, it would stay in the selector and no record name would match it.
    if (member.starts_with("+")) {
        m.isStatic = true;
        member.erase(0, 1);
    }
    // The size cannot underflow here, as a string that ends with "()" has at least two characters.
    // "+system()" has lost its plus already and becomes "system".
    if (member.ends_with("()")) member.resize(member.size() - 2);
    m.selector = member;
    // The comparison adds 1 for a colon and 0 for any other character. "initWithX:y:width:height:"
    // adds up to 4, while "init" stays at 0.
    for (char c : member)
        m.arity += c == ':';
    return m;
}

// The bridged method records bound in one class's own table.
void collectRecords(brindle_hash_t *, brindle_value_t, brindle_value_t value, void *data) {
    // A class table can hold values that are no closures, and the macro that follows reads the
    // value as a closure without checking. Returning early passes over this entry; the iteration
    // goes on with the next one.
    if (!brindle_value_isclosure(value)) return;
    // The closure wraps the function whose tag tells how it is executed. The pointer is tested
    // together with the tag before anything is read from it.
    brindle_function_t *f = BRINDLE_AS_CLOSURE(value)->f;
    // The tag check is what makes the cast below valid: xdata is read as a bridge record just for
    // bridged functions. The other cast must name exactly the vector type whose address the search
    // passes as user data, because the type is lost on the way through the void pointer.
    if (f && f->tag == EXEC_TYPE_BRIDGED)
        static_cast<std::vector<objc_bridge_func *> *>(data)->push_back(
            static_cast<objc_bridge_func *>(f->xdata));
}

// Searches from the class up through its superclasses and answers true at the first record with
// the same selector and the same arity. A method inherited from a script superclass thus counts as
// offered by the subclass. It finds the method by what the record says, not by the name it is
// bound under, and does not run it.
bool resolves(brindle_class_t *cls, const Method &m) {
    // The walk ends before the machine's root object class, whose own table is not searched, or at
    // the end of the chain if the root is not met. What the root provides therefore cannot satisfy
    // a row.
    for (brindle_class_t *c = cls; c && c != brindle_class_object; c = c->superclass) {
        // Class methods live in the table of the metaclass, instance methods in that of the class.
        // The chain itself is followed through the plain classes, and the metaclass is fetched
        // anew at each step.
        brindle_class_t *side = m.isStatic ? brindle_class_get_meta(c) : c;
        // A class without a metaclass or a table has nothing to offer at this level. The loop goes
        // on to its superclass instead of giving up, since the method may be inherited from there.
        if (!side || !side->htable) continue;
        // Fresh for each class on the chain, so it holds the records of this level alone.
        std::vector<objc_bridge_func *> records;
        // The whole table is read rather than asked for one key, because the name a script calls
        // differs from the selector: scripts call insertObjectInKeyTimesAtIndex, while the surface
        // table lists insertObject:inKeyTimesAtIndex:. The selector kept in the record is what can
        // be compared.
        brindle_hash_iterate(side->htable, collectRecords, &records);
        // Both parts have to agree. With "reload:" in the table, a record named "reload:" but
        // described with two arguments is passed over, and the search continues with the other
        // records and then the superclass.
        for (objc_bridge_func *r : records)
            if (r && r->selector.name() == m.selector && r->nargs == m.arity) return true;
    }
    // Reached when no class on the chain holds a match. The caller turns this into a failure that
    // names the class and the member.
    return false;
}

// Gives each test a machine with the shipped bridge description loaded, and small helpers that
// assemble a program, run it and return the result as text, such as "Int:0", "Instance:UIView" or
// a message that starts with "!". Most helpers work on the global "it", which make fills. Objects
// made that way are also held natively in made_, so that TearDown can detach them before the
// machine goes away.
class ScriptSurface : public AppTest {
  protected:
    // The order counts. The clock is switched before the base class sets up, the old data folder
    // is remembered before it is replaced, and both the machine's data and the bundle path are in
    // place before the bridge description is loaded.
    void SetUp() override {
        // Comes first so that the base set-up already runs under the virtual clock. Time then
        // moves when a test or TearDown advances the run loop, and a throttled reload depends on
        // that and not on how fast the test runs.
        pavo::dispatch::useVirtualClock();
        AppTest::SetUp();
        // What the objects keep (the photo library's index among them) goes to
        // a data folder of the test's own.
        previousData_ = NSFileManager::dataFolderPath();
        // Has to follow the line that saves the old path, or TearDown would restore the scratch
        // folder instead of the former one.
        NSFileManager::setDataFolderPath(pavo_test::scratchDir("app", "data").string());
        (void)PAVOChartView::class_();
        // Attaches the application object to the machine. The explicit cast fixes which pointer is
        // handed over: a value that travels as an untyped pointer must be read back as the type it
        // was stored as. TearDown clears it again before the base class takes things down.
        brindle_vm_setdata(vm, static_cast<NSObject *>(app.get()));
        // The shipped file, as the player reads it from its resources.
        NSBundle::setMainBundlePath(std::string(PAVO_SOURCE_DIR) + "/resources");
        // Reads the description through the main bundle, so it must come after the bundle path is
        // set. It fills the class tables that the surface test searches and that the other tests
        // call through.
        app->bridgeLoadUIKitClasses();
        // Anything reported while loading ends the set-up, and GoogleTest then skips the test body
        // but still runs TearDown. The message is evaluated on failure alone, so front() is not
        // called on an empty list.
        ASSERT_TRUE(reports().empty()) << reports().front();
    }
    // Works from the outside in: let pending work run, cut the objects loose from the machine,
    // release them, let what that caused run too, and just then take the machine down. Releasing
    // objects after the machine is gone would leave them holding script instances that no longer
    // exist.
    void TearDown() override {
        // Work the objects (and the views inside them) scheduled, a throttled
        // reload, runs while the machine is there, and none is left after.
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
        // Covers the objects that make created and those the tests added by hand, such as the ones
        // from the object factory. What keep or construct stores in a global is not in this list.
        for (const Ref<NSObject> &object : made_) {
            // Not every object made has a runtime instance setter, so it is asked first. The typed
            // null tells the send template that the argument is an object pointer; a bare nullptr
            // would have a type of its own.
            if (object->respondsToSelector(SEL("setRuntimeInstance:")))
                pavo::objc::send(object.get(), SEL("setRuntimeInstance:"), static_cast<NSObject *>(nullptr));
            // Drops delayed calls still waiting for this object, so that the later advance of the
            // run loop does not call into something about to be released.
            cancelPreviousPerformRequestsWithTarget(object.get());
        }
        // Gives up the test's own references. It comes after the loop because the objects have to
        // be alive while they are detached and their delayed calls are cancelled.
        made_.clear();
        // A second round for whatever detaching and releasing put on the run loop. The machine
        // still exists here, so work that touches it finds it.
        pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(1));
        // Takes the application object out of the machine before the base class tears down, so the
        // machine does not keep a pointer to it through that phase.
        brindle_vm_setdata(vm, nullptr);
        AppTest::TearDown();
        // Restored last, after the base tear-down, so that anything written on the way down still
        // lands in the scratch folder and not in the folder other tests use.
        NSFileManager::setDataFolderPath(previousData_);
    }
    // Makes a native class's script instance into the global "it".
    std::string make(const char *scriptClass) {
        // Loads the class from its global, calls it and stores the result as "it". The count of 1
        // in the call stands for the receiver alone, in line with construct, which passes its
        // argument count plus one. The answer names the native class: making "AnimationElement"
        // gives "Instance:PAVOAnimationElement".
        std::string answer =
            outcome(std::string(".function main nparam=1 ntemp=2\n  LOADG r1, \"") + scriptClass +
                    "\"\n  CALL r1, r1, 1\n  STOREG r1, \"it\"\n  RET r1\n.end\n");
        // Holds the native object until TearDown, even after a later make has put another one into
        // "it". When the global holds no instance there is nothing to hold, and the caller sees
        // the problem in the returned text.
        if (NSObject *object = it<NSObject>()) made_.emplace_back(object);
        return answer;
    }
    // References to the objects TearDown has to detach and release. A test that gets an object
    // from the application's factory adds it here itself.
    std::vector<Ref<NSObject>> made_;
    // The data folder that was set before this test, put back at the very end of TearDown.
    std::string previousData_;
    // Stores a value under a key of "it" and reads the key back.
    std::string store(const std::string &key, const std::string &value) {
        // The value is pasted into the program as a literal, so text must bring its own quotes:
        // store("flex_valueWidth", "\"120\"") stores a string, store("rotationAngle", "90") a
        // number. The key is quoted here. The result is loaded again after the store, so the
        // answer shows what the getter returns and not what was written: 90 comes back as
        // "Float:90". If the store raises, the answer is the error text.
        return outcome(".function main nparam=1 nlocal=2 ntemp=2\n  LOADG r1, \"it\"\n  LOADK r2, \"" + key +
                       "\"\n  LOADK r3, " + value +
                       "\n  STORE r3, r1, r2\n  LOAD r3, r1, r2\n  RET r3\n.end\n");
    }
    // The answer of a call (or a property read, "." first) kept in a global for the calls after it.
    std::string keep(const std::string &global, const std::string &recv, const std::string &method,
                     const std::vector<std::string> &args) {
        // Starts from the ordinary call program, which leaves its result in r3 and returns it, and
        // edits that text instead of assembling a second kind of program.
        std::string p = core_call_program(recv, method, args, "");
        // The store goes in front of the last return, found from the end of the text. This relies
        // on the program returning r3 with exactly this indentation; if the text were not found,
        // insert would throw std::out_of_range. The answer is still returned, so the caller can
        // check it in the same step.
        p.insert(p.rfind("  RET r3"), "  STOREG r3, \"" + global + "\"\n");
        return outcome(p);
    }
    // A new instance of a script class made with the constructor of that many arguments, into a global.
    std::string construct(const std::string &global, const std::string &scriptClass,
                          const std::vector<std::string> &args) {
        // Builds a constructor call with arguments. For {"8", "6"} the class sits in r1 and again
        // in r2, the arguments in r3 and r4, the program asks for 5 temporaries, and the call
        // passes a count of 3. The new object is stored in the named global but not added to
        // made_.
        std::string p = ".function main nparam=1 ntemp=" + std::to_string(args.size() + 3) +
                        "\n  LOADG r1, \"" + scriptClass + "\"\n  MOVE r2, r1\n";
        // Arguments follow the receiver in consecutive registers from r3 on, in the order given.
        // Like the value in store, each is pasted in as a literal, so strings need their quotes.
        for (size_t i = 0; i < args.size(); ++i)
            p += "  LOADK r" + std::to_string(i + 3) + ", " + args[i] + "\n";
        // The count is one more than the arguments because the copy of the class in r2 is passed
        // too. The result replaces the class in r1, which is then stored and returned.
        p += "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + global +
             "\"\n  RET r1\n.end\n";
        // The text has the same form as that of make, so callers compare it with "Instance:" and
        // the native class name.
        return outcome(p);
    }
    // Gives the native object behind the global "it" as a T, or null when the global holds no
    // instance or the object is of another class. The pointer is borrowed: the caller must not
    // keep it beyond the life of the object, and tests check it for null before use.
    template <class T> T *it() {
        // Reads the global afresh on each call, so the answer follows the latest make or keep into
        // "it".
        brindle_value_t v = global("it");
        // The stored pointer is untyped, and dynamic_cast cannot start from a void pointer, so it
        // is first taken as NSObject, the common base. The dynamic_cast then does the real type
        // check and yields null for a mismatch or for an instance without a native object.
        return brindle_value_isinstance(v)
                   ? dynamic_cast<T *>(static_cast<NSObject *>(BRINDLE_AS_INSTANCE(v)->xdata))
                   : nullptr;
    }
};

// Runs no script: it compares the surface table with the class tables of the machine. Missing
// members are collected over the whole table, while a missing class ends the test.
TEST_F(ScriptSurface, EveryMemberOfferedToScriptsResolvesThroughTheShippedDescription) {
    for (const Surface &row : surfaces()) {
        // Adds the class name to failures inside this pass of the loop, including those raised by
        // helpers that know nothing of the row.
        SCOPED_TRACE(row.scriptClass);
        // Looked up for each row, also when an earlier row had the same class, so rows can be
        // moved, split or joined freely.
        brindle_class_t *cls = scriptClass(row.scriptClass);
        // Fatal, because the member checks need the class. The rows after it are then not checked
        // in this run, so fixing a missing class may bring up further failures.
        ASSERT_NE(cls, nullptr) << "no script class " << row.scriptClass;
        // The checks in this loop are non-fatal: one run lists all absent members of the row, each
        // by name.
        for (const std::string &member : row.members) {
            // Methods and properties are kept in different ways, so the spelling picks the lookup.
            // A method needs matching selector and arity on the class chain; a property just has
            // to be found by its key, and its type or whether it can be written is not looked at
            // here.
            if (isMethod(member))
                EXPECT_TRUE(resolves(cls, methodOf(member))) << row.scriptClass << " lacks method " << member;
            else
                EXPECT_NE(bridge_property_lookup(cls, member.c_str()), nullptr)
                    << row.scriptClass << " lacks property " << member;
        }
    }
}

// A plain view takes the layout and helper keys from a script as every
// script-facing view does; a key nothing takes stays an error.
TEST_F(ScriptSurface, AScriptStoresTheSharedKeysOnAPlainView) {
    // The base for the stores below. If no view can be made, the remaining lines would run against
    // an empty global and say nothing useful, hence the fatal check.
    ASSERT_EQ(make("UIView"), "Instance:UIView");
    // This key and the others with the "flex_" prefix are taken by the view's undefined-key
    // handler. Reading back the same value shows that the handler for reading knows the key as
    // well as the one for writing.
    EXPECT_EQ(store("flex_isEnabled", "true"), "Bool:true");
    // Dimensions are stored and read as text, since they may carry a unit: "120" comes back
    // without one and "50%" below keeps its percent sign. A getter that answered with a number
    // would fail here.
    EXPECT_EQ(store("flex_valueWidth", "\"120\""), "String:120");
    EXPECT_EQ(store("flex_valueHeight", "\"50%\""), "String:50%");
    // Written as an integer, read as a float: the text shows the type the property has, not that
    // of the literal. The unit is settled further down by the view's transform.
    EXPECT_EQ(store("rotationAngle", "90"), "Float:90");
    // One of the helper's keys; that it arrives at the layer's border width is checked on the
    // native side below.
    EXPECT_EQ(store("borderThickness", "2"), "Float:2");
    // From here on the test looks at the native view, to see that the stores changed it and were
    // not just remembered under their keys.
    UIView *view = it<UIView>();
    // Stops before the pointer is used; a null would mean that "it" no longer holds a view.
    ASSERT_NE(view, nullptr);
    // The "flex_" prefix is gone on this side: the script key flex_isEnabled ends up as isEnabled
    // on the view's layout object.
    EXPECT_TRUE(view->flexLayout()->isEnabled());
    // The border thickness of 2 stored by the script, under the name the layer has for it.
    EXPECT_DOUBLE_EQ(view->layer()->borderWidth(), 2);
    // In a rotation matrix b is the sine of the angle. A turn of 90 degrees gives 1, while 90
    // taken as radians would give about 0.894, so this also fixes the unit as degrees. The
    // tolerance allows for the rounding in the conversion.
    EXPECT_NEAR(view->transform().b, 1, 1e-9);
    // Written out instead of using store, because store also reads the key back, and that read
    // could raise the error by itself. Here the program ends right after the store. Just the first
    // character is compared, the "!" that marks an error, so the wording of the message may
    // change.
    EXPECT_EQ(outcome(".function main nparam=1 ntemp=3\n  LOADG r1, \"it\"\n  LOADK r2, \"noSuchKey\"\n"
                      "  LOADK r3, 1\n  STORE r3, r1, r2\n  RET0\n.end\n")
                  .substr(0, 1),
              "!");
}

// Scripts have no URL class: a URL member takes a string or a path and reads
// back as the absolute string; text that is no URL is refused.
TEST_F(ScriptSurface, AURLMemberTakesAndGivesText) {
    // Any class with a URL property would do; this one gets "url" without listing it in its own
    // surface row, where it appears under PAVODatabase.
    ASSERT_EQ(make("PAVODatabaseMySQL"), "Instance:PAVODatabaseMySQL");
    // A full URL survives unchanged, with scheme, port and path.
    EXPECT_EQ(store("url", "\"mysql://db.example:3306/shop\""), "String:mysql://db.example:3306/shop");
    EXPECT_EQ(store("url", "\"/data/shop.db\""), "String:file:///data/shop.db");
    // Read again by a separate program, so the value is known to be kept in the object and not
    // just left in a register of the program that stored it.
    EXPECT_EQ(call("G:it", ".url", {}), "String:file:///data/shop.db");
    // The full message is compared on purpose: it has to name the key and the reason, which is
    // what the script's author gets to see. The error comes from the store, so the read-back in
    // the same program is not reached.
    EXPECT_EQ(store("url", "\"not a url\""), "!An error occurred while writing key url (not a URL).");
}

// The chart's reload and its design keys, from a script.
TEST_F(ScriptSurface, AScriptReloadsTheChartAndSetsItsDesignKeys) {
    // Starts from a chart with no data set, so the reloads below have to cope with having nothing
    // to draw.
    ASSERT_EQ(make("PAVOChartView"), "Instance:PAVOChartView");
    // A real change and not a repetition: a newly made chart answers 1 for this key, as the test
    // of documented defaults checks.
    EXPECT_EQ(store("chartType", "0"), "Int:0");
    // The first request of two in a row. The virtual clock does not move between them, so the
    // second is sure to fall into the throttle's interval.
    EXPECT_EQ(call("G:it", "setNeedsToReloadData", {}), "Null:null");
    EXPECT_EQ(call("G:it", "setNeedsToReloadData", {}), "Null:null"); // within the throttle: deferred
    // Called without an argument, although the surface table lists it as "reloadIfNeeded:" with
    // one. The call must work in this short form and return nothing.
    EXPECT_EQ(call("G:it", "reloadIfNeeded", {}), "Null:null");
    // The literal is an integer and the key answers a float; the same number is looked up in the
    // inner chart view at the end of the test.
    EXPECT_EQ(store("itemWidth", "12"), "Float:12");
    // A range is exchanged with scripts as text of two numbers in braces, and it has to come back
    // in the same form, including the space after the comma.
    EXPECT_EQ(store("axisRangeX", "\"{10, 50}\""), "String:{10, 50}");
    EXPECT_EQ(store("showsLabelX", "false"), "Bool:false");
    // A layout key next to the chart's own keys: the undefined-key handling that serves a plain
    // view must also work on this subclass.
    EXPECT_EQ(store("flex_valueWidth", "\"80\""), "String:80");
    PAVOChartView *chart = it<PAVOChartView>();
    // Both the chart and its inner view are needed for the last comparison, so each is checked
    // before it is used.
    ASSERT_NE(chart, nullptr);
    ASSERT_NE(chart->chartView(), nullptr);
    // The chart object passes its design keys on to an inner view that does the drawing. Reading
    // the width there shows the script's 12 has arrived and is not just stored on the outside.
    EXPECT_DOUBLE_EQ(chart->chartView()->itemWidth(), 12);
    // Looks at the errors collected during the test, as a reload could report one and still return
    // null to the script. The last error is printed when there is one.
    EXPECT_TRUE(errors.messages.empty()) << last_error();
}

// ---- defaults of objects scripts make ----

// A key's value as text, or "<raises>" when it cannot be read.
std::string readable(NSObject *object, NSString *key) {
    // Reduces a value to text so that two objects can be compared key by key whatever the types
    // are. A key that raises becomes a text as well: two objects that both refuse it compare
    // equal, and one that refuses while the other answers does not.
    try {
        // Key-value coding raises an NSException for a key the object does not have, and that is
        // the case caught below. Exceptions of other types pass through and fail the test.
        Ref<NSObject> v = object->valueForKey(key);
        // A nil value gets a text of its own, so it is not mistaken for an object whose
        // description is empty.
        return v ? v->description()->utf8() : "<nil>";
    } catch (const NSException &) {
        // A marker in angle brackets like "<nil>", so both stand out in a failure message next to
        // ordinary descriptions.
        return "<raises>";
    }
}

// Every script-facing class with default properties: an object a script
// constructs answers each of those keys as the one the object factory makes
// from them does.
TEST_F(ScriptSurface, AnObjectAScriptAllocatesHasItsClassDefaults) {
    // Counts the classes that got through the whole comparison. Without it the test would pass if
    // the filter below let no class in.
    int checked = 0;
    // Walks the native class registry and not the surface table, so a new script-facing class with
    // defaults is covered without being listed here.
    for (Class cls : pavo::objc::allClasses()) {
        // Metaclasses appear in the registry too and are no classes a script could construct.
        // Classes without an exposure are unknown to scripts, and those that do not answer
        // defaultProperties have nothing to compare. The exposure is tested for null here, which
        // the name lookup below relies on.
        if (cls->isMetaClass() || !cls->exposure() || !cls->respondsToSelector(SEL("defaultProperties")))
            continue;
        // Uses the native name, which every class has, while the name scripts use may differ from
        // it.
        SCOPED_TRACE(cls->name());
        // Here the dictionary mainly supplies the keys to compare. The values expected are those
        // of the factory's object, not the entries themselves.
        Ref<NSDictionary> defaults = pavo::objc::send<Ref<NSDictionary>>(cls, SEL("defaultProperties"));
        // An exposure may give the class another name for scripts; if it gives none, the native
        // name is the script name. The global that make loads goes by this name.
        const std::string name =
            cls->exposure()->identifier.empty() ? cls->name() : cls->exposure()->identifier;
        // Searching from position 0 and expecting position 0 is a prefix test. The rest of the
        // answer is left open because it names the native class, which may differ from the script
        // name used here.
        ASSERT_EQ(make(name.c_str()).rfind("Instance:", 0), 0u) << last_error();
        // Its own reference to the object the script made, taken while the global "it" still
        // points to it.
        Ref<NSObject> made(it<NSObject>());
        // The reference object: the application builds it and applies the class's default
        // properties. The test expects the path through a script to lead to the same state.
        Ref<NSObject> factory = app->createObjectWithClass(cls);
        ASSERT_TRUE(made && factory);
        // Handed to TearDown for the same treatment as the script's object, since it may have work
        // scheduled as well. The script's object was already added by make.
        made_.push_back(factory);
        // Goes through the entries in the dictionary's own order, which does not matter as each
        // key is compared by itself.
        for (const auto &[k, value] : defaults->entries()) {
            // Keys are generic objects in this container, so the string type is checked before the
            // text is used.
            auto *key = dynamic_cast<NSString *>(k.get());
            // A key of another type cannot be asked for by name and is passed over.
            if (!key) continue;
            // Handled apart from the other keys, by comparing the frames of the two views.
            if (key->utf8() == "GMT_RECT") {
                // The design frame is no key the view answers: its default size is.
                auto *madeView = dynamic_cast<UIView *>(made.get());
                // Found separately for each object, and both must be views. For a class that is no
                // view, the design frame is skipped without a check.
                auto *factoryView = dynamic_cast<UIView *>(factory.get());
                if (madeView && factoryView) {
                    // Just the size is compared; where the views lie is left out. The two
                    // assertions are separate so that a failure tells which dimension is off.
                    EXPECT_DOUBLE_EQ(madeView->frame().size.width, factoryView->frame().size.width)
                        << cls->name() << " width";
                    EXPECT_DOUBLE_EQ(madeView->frame().size.height, factoryView->frame().size.height)
                        << cls->name() << " height";
                }
                // Keeps this key away from the general comparison below, which would ask both
                // objects for it by name.
                continue;
            }
            // Compares the two objects with each other and not with the dictionary's value.
            // Whatever the setters or getters do to a value, such as turning text into a number,
            // happens on both sides and does not count as a difference.
            EXPECT_EQ(readable(made, key), readable(factory, key)) << cls->name() << "." << key->utf8();
        }
        // Counted at the end of the pass, after the fatal checks on making the objects.
        ++checked;
    }
    // Guards against an empty run, for example if the class registry or the exposures were not
    // filled at this point.
    EXPECT_GT(checked, 0);
}

// Documented defaults, read by a script from an object it made.
TEST_F(ScriptSurface, AScriptReadsTheDocumentedDefaultsOfWhatItMakes) {
    // The expected text includes the type: "Float:1" and "Int:1" are different answers, so a
    // property whose script type changes fails even if its number stays the same. "String:" with
    // nothing after it means an empty string, as opposed to "Null:null".
    struct Case {
        const char *scriptClass, *key, *want;
    } cases[] = {
        {"PAVOTimer", "interval", "Float:1"},
        {"PAVOTimer", "repeat", "Bool:false"},
        {"PAVOChartView", "chartType", "Int:1"},
        {"Carousel", "type", "Int:8"},
        {"Carousel", "perspective", "Float:0.5"},
        {"Carousel", "carouselItemWidth", "Float:100"},
        {"Carousel", "placeholdersCount", "Int:9"},
        {"TableView", "cellHeight", "Float:44"},
        {"PAVOSwitch", "on", "Bool:true"},
        {"PAVOSlider", "value", "Float:0.5"},
        {"PAVOActivityIndicatorView", "initiallyStarted", "Bool:true"},
        {"PAVOActivityIndicatorView", "activityIndicatorViewStyle", "Int:2"},
        {"PAVOStackView", "axis", "Int:1"},
        {"PAVOStackView", "alignment", "Int:3"},
        {"PAVOStackView", "spacing", "Float:30"},
        {"PAVOStackView", "autoSize", "Bool:true"},
        {"PAVOTextField", "borderStyle", "Int:3"},
        {"PAVOTextField", "leftViewMode", "Int:3"},
        {"PAVOLabel", "text", "String:Label"},
        {"PAVOView", "autoContentSize", "Int:1"},
        {"PAVOImageView", "keepImageSize", "Bool:false"},
        {"PAVOMap", "zoomEnabled", "Bool:true"},
        {"PAVOMap", "rotateEnabled", "Bool:true"},
        {"PAVONetServiceBrowser", "resolveTimeout", "Float:5"},
        {"PAVOWindowController", "statusBarStyle", "Int:0"},
        {"PAVOHTTPClient", "protocol", "Int:0"},
        {"PAVOHTTPClient", "timeoutIntervalForRequest", "Float:60"},
        {"PAVOHTTPClient", "allowsCellularAccess", "Bool:true"},
        {"PAVOHTTPServer", "shouldAcceptPostMethod", "Bool:true"},
        {"PAVOHTTPServer", "shouldAcceptWebDAV", "Bool:false"},
        {"PAVOHTTPServer", "maxRequestContentLength", "Int:1048576"},
        {"PAVOHTTPServer", "documentRootInBundle", "String:"},
        {"PAVOTCPSocket", "IPv4Enabled", "Bool:true"},
        {"PAVOTCPSocket", "IPv6Enabled", "Bool:true"},
        {"PAVOUDPSocket", "IPv4Enabled", "Bool:true"},
        {"PAVOGradient", "gradientType", "Int:0"},
    };
    // Makes a new object for each case, also when the class was used in the case before, so the
    // cases do not depend on each other or on their order.
    for (const Case &c : cases) {
        // Names the class and the key, for instance "PAVOTimer.interval", since the comparison
        // below would otherwise show two values without saying whose they are.
        SCOPED_TRACE(std::string(c.scriptClass) + "." + c.key);
        // Compares just the prefix because some of these classes have another native name, which
        // is what the answer carries.
        ASSERT_EQ(make(c.scriptClass).rfind("Instance:", 0), 0u) << last_error();
        // A method name that begins with a dot makes the call program read a property instead of
        // calling something, so this is a plain read by a script with nothing stored before it.
        EXPECT_EQ(call("G:it", std::string(".") + c.key, {}), c.want);
    }
}

// A button a script makes shows the class's default title at the default
// size, as one the object factory makes from the defaults does.
TEST_F(ScriptSurface, AButtonAScriptMakesShowsTheDefaultTitleAtTheDefaultSize) {
    // Made through the script path; the factory's button is built further down for comparison.
    ASSERT_EQ(make("PAVOButton"), "Instance:PAVOButton");
    auto *button = it<PAVOButton>();
    ASSERT_NE(button, nullptr);
    // The button keeps its default title as attributed text for each state, so the plain title
    // property is not what is examined here.
    Ref<NSAttributedString> title = button->attributedTitleForState(UIControlStateNormal);
    // The text is read through this reference in the next step; a button without a title must fail
    // here and not crash there.
    ASSERT_TRUE(title);
    EXPECT_EQ(title->string()->utf8(), "Button");
    // The default size in points, 74 by 44. A button made by a script has no design frame of its
    // own to give it a size, so these numbers come from the class.
    EXPECT_DOUBLE_EQ(button->frame().size.width, 74);
    EXPECT_DOUBLE_EQ(button->frame().size.height, 44);
    // The factory answers with a general object; the checked cast gives null if it is anything but
    // a button, and the assertion after it catches that.
    Ref<PAVOButton> plain = pavo::objc::cast<PAVOButton>(app->createObjectWithClass(PAVOButton::class_()));
    ASSERT_TRUE(plain);
    // The factory's object is unknown to make, so it has to be added by hand for TearDown to
    // detach it and cancel its delayed work.
    made_.emplace_back(plain.get());
    // Shows that the expected text is the class default on both paths and not something the script
    // path adds.
    EXPECT_EQ(plain->attributedTitleForState(UIControlStateNormal)->string()->utf8(), "Button");
}

} // namespace script_surface_test

namespace script_surface_test {

// Members reached through a longer form described with defaults, and the last
// members given to scripts, each from a script.
TEST_F(ScriptSurface, AScriptReachesTheShortFormsAndTheMembersDecidedLast) {
    // Kept in a global because later calls pass the colour as an argument; "G:red" in an argument
    // list refers to that global. The class is Color for scripts and answers with its native name
    // UIColor.
    ASSERT_EQ(keep("red", "G:Color", "redColor", {}), "Instance:UIColor");
    // The name of the colour model and not its number is what scripts get.
    EXPECT_EQ(call("G:red", "colorSpaceModelAsString", {}), "String:kCGColorSpaceModelRGB");
    // Mid-1970 in every time zone; no zone given.
    ASSERT_EQ(keep("date", "G:Date", "dateWithTimeIntervalSince1970", {"17280000"}), "Instance:NSDate");
    // 17280000 seconds are exactly 200 days, which is 20 July 1970 in UTC. No time zone offset can
    // move that into another year, so the test does not depend on where it runs. The method is
    // listed with a format and a time zone; leaving the second out must be allowed.
    EXPECT_EQ(call("G:date", "stringWithFormat", {"\"yyyy\""}), "String:1970");

    // A small source image of known size, 8 by 6, made without reading a file. The later crop is
    // measured against it.
    ASSERT_EQ(construct("buffer", "PAVOImageBuffer", {"8", "6"}), "Instance:PAVOImageBuffer");
    // A property read through keep, marked by the leading dot. The image stays in its own global
    // while "it" is reused for the results derived from it.
    ASSERT_EQ(keep("image", "G:buffer", ".image", {}), "Instance:UIImage");
    // Geometry values are objects of their own for scripts, made with a constructor; the native
    // name differs from the script name here too.
    ASSERT_EQ(construct("size", "Size", {"4", "3"}), "Instance:PAVOSize");
    // The order is top, left, bottom, right, so left is 2 while top is 1. Different numbers make a
    // mix-up of the two visible when left is checked below.
    ASSERT_EQ(construct("insets", "EdgeInsets", {"1", "2", "1", "2"}), "Instance:PAVOEdgeInsets");
    // The same method is called with one argument and then with two, so both the short form and
    // the full one must reach it.
    EXPECT_EQ(call("G:image", "imageTintedWithColor", {"G:red"}), "Instance:UIImage");
    EXPECT_EQ(call("G:image", "imageTintedWithColor", {"G:red", "0.5"}), "Instance:UIImage");
    EXPECT_EQ(call("G:image", "imageWithBackgroundColor", {"G:red"}), "Instance:UIImage");
    // Stored as "it" so that the native image can be read with it<UIImage>(). This does not add
    // the image to made_, and the next keep into "it" replaces it.
    ASSERT_EQ(keep("it", "G:image", "cropImageToSize", {"G:size"}), "Instance:UIImage");
    // The width is that of the requested size, 4, and no longer the 8 of the source image.
    EXPECT_DOUBLE_EQ(it<UIImage>()->size().width, 4);
    // Works from the uncropped image again, which is why that one has its own global. Just the
    // insets are passed; the resizing mode is left to its default.
    ASSERT_EQ(keep("it", "G:image", "resizableImageWithCapInsets", {"G:insets"}), "Instance:UIImage");
    // Tiling is what UIKit uses when no mode is given, and the short form has to end up with the
    // same.
    EXPECT_EQ(it<UIImage>()->resizingMode(), UIImageResizingModeTile);
    // The left inset is the second number given to the constructor, so this also confirms the
    // order of its arguments.
    EXPECT_DOUBLE_EQ(it<UIImage>()->capInsets().left, 2);
    // Goes into a new global instead of replacing the source, since the two are compared next.
    ASSERT_EQ(keep("template", "G:image", "imageWithRenderingMode", {"2"}), "Instance:UIImage");
    EXPECT_EQ(call("G:template", ".renderingMode", {}), "Int:2");
    // The source still has mode 0 after the copy got mode 2: the call returns another image and
    // leaves the one it was called on as it was.
    EXPECT_EQ(call("G:image", ".renderingMode", {}), "Int:0");

    // From here "it" is an animation element; the image stored there before is no longer reachable
    // under that name.
    ASSERT_EQ(make("AnimationElement"), "Instance:PAVOAnimationElement");
    EXPECT_EQ(store("speed", "2"), "Float:2");
    // The indexed members of an array; past the end changes nothing.
    EXPECT_EQ(call("G:it", "countOfKeyTimes", {}), "Int:0");
    // Inserting takes the object first and the index second, as in the selector
    // insertObject:inKeyTimesAtIndex:. The three inserts give [0.5], then [0.25, 0.5], and the
    // third, at index 5 of a list of two, is ignored without an error.
    call("G:it", "insertObjectInKeyTimesAtIndex", {"0.5", "0"});
    call("G:it", "insertObjectInKeyTimesAtIndex", {"0.25", "0"});
    call("G:it", "insertObjectInKeyTimesAtIndex", {"9", "5"});
    // Still 2, which shows the insert past the end was neither appended nor padded.
    EXPECT_EQ(call("G:it", "countOfKeyTimes", {}), "Int:2");
    // The second insert went in front of the first, so index 0 now holds 0.25.
    EXPECT_EQ(call("G:it", "objectInKeyTimesAtIndex", {"0"}), "Float:0.25");
    // Index 2 equals the count and is the first one outside the list; the answer is null and not
    // an error.
    EXPECT_EQ(call("G:it", "objectInKeyTimesAtIndex", {"2"}), "Null:null");
    // Replacing takes the index first and the object second, the reverse of inserting, again
    // following the selector. The list goes from [0.25, 0.5] to [0.25, 0.75].
    call("G:it", "replaceObjectInKeyTimesAtIndex", {"1", "0.75"});
    // Leaves [0.75]. The next removal, at index 3 of a list of one, must change nothing.
    call("G:it", "removeObjectFromKeyTimesAtIndex", {"0"});
    call("G:it", "removeObjectFromKeyTimesAtIndex", {"3"});
    // Read as a property this time: the indexed methods and the key are two views of the same
    // array, and the final state reflects each of the steps before.
    EXPECT_EQ(call("G:it", ".keyTimes", {}), "List:[0.75]");
    ASSERT_EQ(make("PAVOInMemoryDataSet"), "Instance:PAVOInMemoryDataSet");
    // Listed in the surface table for the general data set and not for this subclass, so the key
    // is used here on an inherited member.
    EXPECT_EQ(store("serverError", "\"quota\""), "String:quota");

    // The regions stored by key come as a list; none stored, an empty one.
    ASSERT_EQ(make("PAVOLocation"), "Instance:PAVOLocation");
    // Scripts call it monitoredRegions, while the surface table lists the method by its selector,
    // monitoredRegionList. Without regions the answer must be an empty list that a script can loop
    // over, not null.
    EXPECT_EQ(call("G:it", "monitoredRegions", {}), "List:[]");
    // Built natively, with its centre at latitude 1 and longitude 2, a radius of 50 and an
    // identifier, because the point is how the stored set is handed to scripts.
    Ref<CLCircularRegion> region =
        CLCircularRegion::alloc()->initWithCenter_radius_identifier({1, 2}, 50, "home"_ns);
    // Stored as a set through key-value coding, which is not a form scripts receive; the call
    // after it has to turn it into a list. The temporary set lives until the end of this
    // statement, so its raw pointer is valid for the call.
    it<PAVOLocation>()->setValue_forKey(NSSet::setWithArray(NSArray::arrayWithObjects({region.get()})).get(),
                                        "monitoredRegions"_ns);
    // Only the kind of the answer is compared, as the text of a region inside the list is not the
    // concern here. The list is kept so that its count can be read.
    ASSERT_EQ(keep("regions", "G:it", "monitoredRegions", {}).rfind("List:", 0), 0u) << last_error();
    // One region was stored, so one must come back. With the empty answer before, this rules out a
    // method that returns an empty list whatever is stored.
    EXPECT_EQ(call("G:regions", ".count", {}), "Int:1");

    // The connector's start-up statements run on the in-memory database it opens.
    ASSERT_EQ(make("PAVODatabaseSQLite"), "Instance:PAVODatabaseSQLite");
    // The statements are given in the order they have to run: the table must exist before the row
    // with 5 is inserted. Storing them runs nothing yet; that happens on connecting. Just the
    // "List:" prefix of the read-back is compared.
    EXPECT_EQ(
        store("onConnectSQL", "[\"CREATE TABLE t (a)\", \"INSERT INTO t VALUES (5)\"]").rfind("List:", 0),
        0u);
    // Both keys are plain integers for scripts and must read back unchanged.
    EXPECT_EQ(store("copyToPathDirectory", "302"), "Int:302");
    EXPECT_EQ(store("sqliteFileID", "0"), "Int:0");
    // Connects in the calling program and answers directly, so the statements below can rely on
    // the connection and on the start-up statements having run.
    EXPECT_EQ(call("G:it", "connectSync", {}), "Bool:true");
    // Works only if the start-up statements created the table; without it SQLite would reject the
    // update as an error.
    EXPECT_EQ(call("G:it", "executeSync", {"\"UPDATE t SET a = 6 WHERE a = 5\""}), "Bool:true");
    // An update that matches no row also succeeds, so the call above does not prove that the
    // insert ran. One affected row does: the value 5 was there to be changed to 6.
    EXPECT_EQ(it<PAVODatabaseSQLite>()->affectedRows(), 1u);
    // Covers the whole test, including the calls above whose answers were not compared, such as
    // the inserts and removals past the end of the key times.
    EXPECT_TRUE(errors.messages.empty()) << last_error();
}

} // namespace script_surface_test

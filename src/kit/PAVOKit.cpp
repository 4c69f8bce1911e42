/*
 * Gathers the installers of the kit's separate extension files behind one call, running them one
 * after another.
 */
#include "kit/PAVOKit.h"

#include "kit/CALayer_PAVOKit.h"
#include "kit/FlexLayout_PAVOKit.h"
#include "kit/NSArray_PAVOKit.h"
#include "kit/NSAttributedString_PAVOKit.h"
#include "kit/NSDataPAVOKit.h"
#include "kit/NSDate_PAVOKit.h"
#include "kit/NSString_PAVOKit.h"
#include "kit/NSURL_PAVOKit.h"
#include "kit/UIBezierPath_PAVOKit.h"
#include "kit/UIColor_PAVOKit.h"
#include "kit/UIDevice_PAVOKit.h"
#include "kit/UIFont_PAVOKit.h"
#include "kit/UIImage_PAVOKit.h"
#include "kit/UIView_PAVOKit.h"

void pavo::kit::installExtensions() {
    installStringExtensions();
    installDateExtensions();
    installURLExtensions();
    installDataExtensions();
    installColorExtensions();
    installFontExtensions();
    installArrayExtensions();
    installRichTextExtensions();
    installImageExtensions();
    // This installer has its own once flag and its file also runs it at start-up, so the work may
    // already be done here and the call then adds nothing.
    installBezierPathExtensions();
    installViewExtensions();
    installLayerExtensions();
    installDeviceExtensions();
    installFlexLayoutExtensions();
}

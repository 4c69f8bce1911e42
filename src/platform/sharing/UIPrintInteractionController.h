// Printing. The print dialog is an action sheet offering the machine's
// default printer (through CUPS, when one is set up) and "Save as PDF" (into
// the share folder, opened for the person); either way the job is rendered
// to PDF with Cairo first: images fitted to a page, PDF files as they are,
// texts set with Pango and broken over pages, markup texts as their text,
// views as they are drawn.
#pragma once

#include "platform/foundation/NSArray.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIView.h"

#include <functional>
#include <string>

class UIPrintFormatter : public NSObject {
    PAVO_OBJC_CLASS(UIPrintFormatter, NSObject)
  public:
    UIPrintFormatter() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPrintFormatter> &) {}
};

class UISimpleTextPrintFormatter : public UIPrintFormatter {
    PAVO_OBJC_CLASS(UISimpleTextPrintFormatter, UIPrintFormatter)
  public:
    UISimpleTextPrintFormatter() = default;
    static void registerClass(pavo::objc::ClassBuilder<UISimpleTextPrintFormatter> &) {}
    Ref<UISimpleTextPrintFormatter> initWithText(NSString *text);
    Ref<NSString> text() const { return text_; }

  private:
    Ref<NSString> text_;
};

class UIMarkupTextPrintFormatter : public UIPrintFormatter {
    PAVO_OBJC_CLASS(UIMarkupTextPrintFormatter, UIPrintFormatter)
  public:
    UIMarkupTextPrintFormatter() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIMarkupTextPrintFormatter> &) {}
    Ref<UIMarkupTextPrintFormatter> initWithMarkupText(NSString *markup);
    Ref<NSString> markupText() const { return markup_; }

  private:
    Ref<NSString> markup_;
};

class UIViewPrintFormatter : public UIPrintFormatter {
    PAVO_OBJC_CLASS(UIViewPrintFormatter, UIPrintFormatter)
  public:
    UIViewPrintFormatter() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIViewPrintFormatter> &) {}
    static Ref<UIViewPrintFormatter> formatterForView(UIView *view);
    Ref<UIView> view() const { return view_; }

  private:
    Ref<UIView> view_;
};

class UIPrintPageRenderer : public NSObject {
    PAVO_OBJC_CLASS(UIPrintPageRenderer, NSObject)
  public:
    UIPrintPageRenderer() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPrintPageRenderer> &) {}
};

class UIPrintInteractionController : public NSObject {
    PAVO_OBJC_CLASS(UIPrintInteractionController, NSObject)
  public:
    using Completion = std::function<void(UIPrintInteractionController *, BOOL completed, NSError *error)>;

    UIPrintInteractionController() = default;
    static void registerClass(pavo::objc::ClassBuilder<UIPrintInteractionController> &b);
    static Ref<UIPrintInteractionController> sharedPrintController();
    // Printing to a PDF file always works here.
    static BOOL isPrintingAvailable() { return YES; }

    Ref<NSObject> printingItem() const { return item_; }
    void setPrintingItem(NSObject *item) { item_ = item; }
    Ref<NSArray> printingItems() const { return items_; }
    void setPrintingItems(NSArray *items) { items_ = items; }
    Ref<UIPrintFormatter> printFormatter() const { return formatter_; }
    void setPrintFormatter(UIPrintFormatter *formatter) { formatter_ = formatter; }
    Ref<UIPrintPageRenderer> printPageRenderer() const { return renderer_; }
    void setPrintPageRenderer(UIPrintPageRenderer *renderer) { renderer_ = renderer; }

    // Present the print dialog over the key window's top controller; the
    // completion runs once, with completed NO and no error on cancel.
    BOOL presentAnimated_completionHandler(BOOL animated, Completion completion);
    BOOL presentFromBarButtonItem_animated_completionHandler(UIBarButtonItem *item, BOOL animated,
                                                             Completion completion);
    BOOL presentFromRect_inView_animated_completionHandler(CGRect rect, UIView *view, BOOL animated,
                                                           Completion completion);

    // What the dialog's buttons do: print the job to `printer` (empty: save
    // it as a PDF in the share folder). Answers the PDF's or the printer's
    // name; on failure, empty with `error` set.
    std::string runJob(const std::string &printer, std::string *error);

  private:
    BOOL present(UIView *anchor, CGRect rect, Completion completion);
    void finish(BOOL completed, NSError *error);

    Ref<NSObject> item_;
    Ref<NSArray> items_;
    Ref<UIPrintFormatter> formatter_;
    Ref<UIPrintPageRenderer> renderer_;
    Completion completion_;
};

namespace pavo::sharing {

// The job rendered as a PDF file at `path`: pages of US Letter with half-inch
// margins. Fails (false, with `error`) when nothing printable was given.
bool renderPDF(NSObject *item, NSArray *items, UIPrintFormatter *formatter, const std::string &path,
               std::string *error);

// The name of the machine's default printer, or empty when CUPS has none.
std::string defaultPrinter();
// Sends a PDF file to a printer through CUPS.
bool printFile(const std::string &printer, const std::string &path, const std::string &title,
               std::string *error);

} // namespace pavo::sharing

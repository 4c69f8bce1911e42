/*
 * Turns a print job into a PDF and hands it either to the default CUPS printer or to the share
 * folder. A present call finds the top view controller and shows an action sheet. A tapped action
 * runs runJob, which picks a file name, lets renderPDF draw the job and, for a printer, sends the
 * file with printFile. The outcome reaches the caller through finish. The job's item, items and
 * formatter are read when the action is tapped, not when the sheet is shown, so they must stay set
 * until then. A non-empty completion_ marks a dialog as open and blocks a second one.
 */
#include "platform/sharing/UIPrintInteractionController.h"

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSURL.h"
#include "platform/graphics/CGImage.h"
#include "platform/objc/ClassBuilder.h"
#include "platform/quartz/CALayer.h"
#include "platform/sharing/UIActivityViewController.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIWindow.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

PAVO_OBJC_REGISTER(UIPrintFormatter)
PAVO_OBJC_REGISTER(UISimpleTextPrintFormatter)
PAVO_OBJC_REGISTER(UIMarkupTextPrintFormatter)
PAVO_OBJC_REGISTER(UIViewPrintFormatter)
PAVO_OBJC_REGISTER(UIPrintPageRenderer)
PAVO_OBJC_REGISTER(UIPrintInteractionController)

namespace fs = std::filesystem;

namespace pavo::sharing {

namespace {
// US Letter in points, with half-inch margins.
constexpr double kPageWidth = 612, kPageHeight = 792, kMargin = 36;
// The box left for content is 540 by 720 points.
constexpr double kBoxWidth = kPageWidth - 2 * kMargin, kBoxHeight = kPageHeight - 2 * kMargin;

// The size test comes first so that memcmp stays inside the buffer; empty or very short data
// counts as not a PDF.
bool isPDF(const std::vector<uint8_t> &bytes) {
    return bytes.size() >= 5 && std::memcmp(bytes.data(), "%PDF-", 5) == 0;
}

// False means the file could not be opened, and `out` is then untouched. An empty file still
// answers true, with no bytes.
bool readFile(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Markup as its text: block ends become line breaks, tags go, the common
// entities are read.
std::string markupAsText(const std::string &markup) {
    std::string out;
    for (size_t i = 0; i < markup.size();) {
        char c = markup[i];
        if (c == '<') {
            size_t end = markup.find('>', i);
            // A '<' that is never closed ends the conversion, and the rest of the markup is
            // dropped: "a < b" with no later '>' gives "a ".
            if (end == std::string::npos) break;
            std::string tag = markup.substr(i + 1, end - i - 1);
            std::transform(tag.begin(), tag.end(), tag.begin(),
                           [](unsigned char ch) { return std::tolower(ch); });
            static const char *breaks[] = {"br",  "/p",  "/div", "/h1", "/h2", "/h3",
                                           "/h4", "/h5", "/h6",  "/li", "/tr"};
            // This is a prefix test, so "br/" and "br class=x" both match "br". Paragraphs and
            // other blocks break the line only at their closing tag: "<p>a</p><p>b</p>" becomes
            // "a", a break, "b", a break. One tag adds at most one break.
            for (const char *b : breaks)
                if (tag.rfind(b, 0) == 0) {
                    out += '\n';
                    break;
                }
            i = end + 1;
        } else if (c == '&') {
            // The nearest ';' may lie far away and have nothing to do with this '&'. The name is
            // then unknown, only the '&' itself is copied, and scanning resumes at the next
            // character, so nothing between is lost.
            size_t end = markup.find(';', i);
            std::string name = end == std::string::npos ? "" : markup.substr(i + 1, end - i - 1);
            static const std::pair<const char *, const char *> entities[] = {
                {"amp", "&"},  {"lt", "<"},  {"gt", ">"},  {"quot", "\""},
                {"apos", "'"}, {"#39", "'"}, {"nbsp", " "}};
            bool known = false;
            for (auto &[n, v] : entities)
                if (name == n) {
                    out += v;
                    known = true;
                }
            if (known) {
                // Skipping past the ';' keeps the result from being read again: "&amp;lt;" gives
                // "&lt;" and not "<".
                i = end + 1;
            } else {
                out += c;
                ++i;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Owns the Cairo surface and context of one PDF file. pages_ counts the pages already emitted, and
// dirty_ says that something was drawn on the page now open. The file is complete only after the
// destructor has run.
class PDFWriter {
  public:
    explicit PDFWriter(const std::string &path)
        : surface_(cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight)),
          cr_(cairo_create(surface_)) {}
    // The context holds a reference to the surface, so it goes first; dropping the last surface
    // reference then finishes the document, including the page still open.
    ~PDFWriter() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // A context made on a failed surface carries the surface's error, so this one check also
    // covers a path that could not be opened.
    bool ok() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }
    // The open page counts once it is drawn on: two emitted pages and a dirty third make 3.
    int pages() const { return pages_ + (dirty_ ? 1 : 0); }

    // Does nothing on a page that is still blank, so each drawing method can call it first without
    // leaving empty pages between items.
    void newPage() {
        if (dirty_) {
            cairo_show_page(cr_);
            ++pages_;
        }
        dirty_ = false;
    }

    // A bitmap of `pixelsPerPoint`, fitted into the page's box at most at
    // its own size, alone on its page.
    void image(cairo_surface_t *image, double pixelWidth, double pixelHeight, double pixelsPerPoint) {
        // Rejects sizes that would divide by zero below, before newPage, so a bad image does not
        // end the current page.
        if (!image || pixelWidth <= 0 || pixelHeight <= 0 || pixelsPerPoint <= 0) return;
        newPage();
        const double width = pixelWidth / pixelsPerPoint, height = pixelHeight / pixelsPerPoint;
        // A 2160 by 1080 pixel bitmap at 2 pixels per point is 1080 by 540 points. The ratios are
        // 0.5, 1.33 and 1, so fit is 0.5, scale is 0.25, and it covers 540 by 270 points. The 1.0
        // keeps small images from being enlarged.
        double fit = std::min({kBoxWidth / width, kBoxHeight / height, 1.0});
        double scale = fit / pixelsPerPoint;
        cairo_save(cr_);
        // Centred across the page but set against the top margin: an image 200 points wide starts
        // at x = 36 + 170 = 206.
        cairo_translate(cr_, kMargin + (kBoxWidth - width * fit) / 2, kMargin);
        cairo_scale(cr_, scale, scale);
        cairo_set_source_surface(cr_, image, 0, 0);
        // The rectangle is in pixels because the scale above already maps pixels to points. The
        // save and restore around it keep that scale from affecting later text.
        cairo_rectangle(cr_, 0, 0, pixelWidth, pixelHeight);
        cairo_fill(cr_);
        cairo_restore(cr_);
        dirty_ = true;
    }

    // Text set in the box, broken over as many pages as it takes.
    void text(const std::string &text) {
        newPage();
        PangoLayout *layout = pango_cairo_create_layout(cr_);
        PangoFontDescription *font = pango_font_description_from_string("Sans 11");
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        // Pango measures in units of 1/PANGO_SCALE point, hence the factor here and the divisions
        // below. The wrap mode lets a word wider than the box break between characters instead of
        // running off the page.
        pango_layout_set_width(layout, int(kBoxWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.c_str(), int(text.size()));
        PangoLayoutIter *iter = pango_layout_get_iter(layout);
        double pageTop = 0; // the layout's y at this page's top margin
        cairo_set_source_rgb(cr_, 0, 0, 0);
        do {
            int baseline = pango_layout_iter_get_baseline(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            double bottom = double(logical.y + logical.height) / PANGO_SCALE;
            if (bottom - pageTop > kBoxHeight && dirty_) {
                newPage();
                cairo_set_source_rgb(cr_, 0, 0, 0);
                pageTop = double(logical.y) / PANGO_SCALE;
            }
            cairo_move_to(cr_, kMargin + double(logical.x) / PANGO_SCALE,
                          kMargin + double(baseline) / PANGO_SCALE - pageTop);
            pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(iter));
            // Even an empty text has one layout line, so it marks the page and yields one blank
            // page rather than none.
            dirty_ = true;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        g_object_unref(layout);
    }

  private:
    cairo_surface_t *surface_;
    cairo_t *cr_;
    int pages_ = 0;
    bool dirty_ = false;
};

// An image's bitmap into the writer.
void writeImage(PDFWriter &pdf, UIImage *image) {
    // An image without a bitmap adds no page and reports no error; renderPDF notices when the
    // whole job ends up with no pages.
    const CGImageRef &cg = image->CGImage();
    if (!cg) return;
    const double scale = image->scale() > 0 ? image->scale() : 1;
    pdf.image(cg->surface(), double(cg->width()), double(cg->height()), scale);
}

void writeView(PDFWriter &pdf, UIView *view) {
    CGRect b = view->bounds();
    // Must return before the image context begins, because each begin needs its matching end
    // below.
    if (b.size.width <= 0 || b.size.height <= 0) return;
    // The view is printed as a bitmap, drawn at two pixels per point for sharper output than its
    // own size would give.
    UIGraphicsBeginImageContextWithOptions(b.size, NO, 2);
    view->layer()->renderInContext(UIGraphicsGetCurrentContext());
    Ref<UIImage> image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    if (image) writeImage(pdf, image.get());
}

// What one printing item adds; false for a kind that cannot be printed.
bool writeItem(PDFWriter &pdf, NSObject *item, std::string *why) {
    if (auto *image = pavo::objc::cast<UIImage>(item)) {
        writeImage(pdf, image);
        return true;
    }
    if (auto *text = pavo::objc::cast<NSString>(item)) {
        pdf.text(text->utf8());
        return true;
    }
    // Data and file URLs both fill this buffer and meet at the checks after the branches; the
    // other kinds return from their own branch.
    std::vector<uint8_t> bytes;
    if (auto *data = pavo::objc::cast<NSData>(item)) {
        bytes.assign(data->bytes(), data->bytes() + data->length());
    } else if (auto *url = pavo::objc::cast<NSURL>(item)) {
        Ref<NSString> path = url->isFileURL() ? url->path() : nullptr;
        // A URL that is not a file URL is never fetched; it fails with the same message as an
        // unreadable file.
        if (!path || !readFile(path->utf8(), bytes)) {
            *why = "The file to print cannot be read.";
            return false;
        }
        Ref<NSString> ext = url->pathExtension();
        std::string e = ext ? ext->utf8() : "";
        // Text is chosen by the file's extension alone; whatever matches none of these must be
        // decodable as an image.
        if (e == "txt" || e == "text") {
            pdf.text(std::string(bytes.begin(), bytes.end()));
            return true;
        }
        if (e == "html" || e == "htm") {
            pdf.text(markupAsText(std::string(bytes.begin(), bytes.end())));
            return true;
        }
    } else if (auto *view = pavo::objc::cast<UIView>(item)) {
        writeView(pdf, view);
        return true;
    } else {
        *why = "The item cannot be printed.";
        return false;
    }
    // The writer draws bitmaps and text and has no way to place the pages of another PDF.
    // renderPDF copies a lone PDF item before reaching this point, so this refusal concerns
    // elements of the items array, even when there is just one.
    if (isPDF(bytes)) {
        *why = "A PDF prints only on its own.";
        return false;
    }
    Ref<UIImage> image =
        UIImage::imageWithData(NSData::dataWithBytes_length(bytes.data(), bytes.size()).get());
    if (!image) {
        *why = "The data to print is neither an image nor a PDF.";
        return false;
    }
    writeImage(pdf, image.get());
    return true;
}

// A job that is one PDF, as its bytes.
bool singlePDF(NSObject *item, std::vector<uint8_t> &bytes) {
    // `bytes` may be filled even when the answer is false. A file that cannot be read leaves it
    // empty, which is not a PDF, so the job goes on to writeItem and gets its error there.
    if (auto *data = pavo::objc::cast<NSData>(item))
        bytes.assign(data->bytes(), data->bytes() + data->length());
    else if (auto *url = pavo::objc::cast<NSURL>(item); url && url->isFileURL() && url->path())
        readFile(url->path()->utf8(), bytes);
    return isPDF(bytes);
}
} // namespace

// A formatter of a known kind wins over the item, and the item wins over the items array; the
// sources are not combined. A formatter of another class falls through to the item or items.
bool renderPDF(NSObject *item, NSArray *items, UIPrintFormatter *formatter, const std::string &path,
               std::string *error) {
    std::vector<uint8_t> pdfBytes;
    if (!formatter && item && singlePDF(item, pdfBytes)) {
        // The bytes are copied unchanged, so such a PDF keeps its own page sizes instead of the
        // Letter layout.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(pdfBytes.data()), std::streamsize(pdfBytes.size()));
        if (!out) *error = "The PDF cannot be written to \"" + path + "\".";
        return bool(out);
    }
    std::string why;
    int written = 0;
    {
        // The inner block ends the writer's life before the result is judged, so the file is
        // finished before it is removed or handed on.
        PDFWriter pdf(path);
        if (!pdf.ok()) {
            *error = "The PDF cannot be written to \"" + path + "\".";
            return false;
        }
        if (auto *simple = pavo::objc::cast<UISimpleTextPrintFormatter>(formatter)) {
            // A missing text is set as an empty one and prints a blank page.
            pdf.text(simple->text() ? simple->text()->utf8() : "");
            ++written;
        } else if (auto *markup = pavo::objc::cast<UIMarkupTextPrintFormatter>(formatter)) {
            pdf.text(markupAsText(markup->markupText() ? markup->markupText()->utf8() : ""));
            ++written;
        } else if (auto *viewFormatter = pavo::objc::cast<UIViewPrintFormatter>(formatter)) {
            if (viewFormatter->view()) {
                writeView(pdf, viewFormatter->view().get());
                ++written;
            }
        } else if (item) {
            written += writeItem(pdf, item, &why) ? 1 : 0;
        } else if (items) {
            // One bad element does not fail the job: with three items of which one is unreadable,
            // the other two print and the answer is true. `why` keeps the latest reason and is
            // reported only if nothing was written.
            for (NSUInteger i = 0; i < items->count(); ++i)
                written += writeItem(pdf, items->objectAtIndex(i), &why) ? 1 : 0;
        }
        // writeItem and writeView can succeed without drawing, for instance on a view of zero
        // size, so the page count has the last word.
        written = written && pdf.pages() > 0 ? written : 0;
    }
    if (written == 0) {
        std::error_code ec;
        // A failed job leaves no file behind; an error while removing it is ignored in favour of
        // the job's own.
        fs::remove(path, ec);
        *error = why.empty() ? "Nothing to print." : why;
        return false;
    }
    return true;
}

std::string defaultPrinter() {
    // Only the default destination: listing every one may browse the network.
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    // The name is copied before the destination that holds it is freed. An empty result makes
    // present leave out the printer action.
    std::string name = dest && dest->name ? dest->name : "";
    if (dest) cupsFreeDests(1, dest);
    return name;
}

bool printFile(const std::string &printer, const std::string &path, const std::string &title,
               std::string *error) {
    // CUPS answers a job number, with 0 for failure. The document has been passed to the server by
    // the time this returns, so runJob may delete its file afterwards.
    int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), path.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) {
        *error = std::string("The printer refused the job: ") + cupsLastErrorString() + ".";
        return false;
    }
    return true;
}

} // namespace pavo::sharing

Ref<UISimpleTextPrintFormatter> UISimpleTextPrintFormatter::initWithText(NSString *text) {
    text_ = text;
    return Ref<UISimpleTextPrintFormatter>(this);
}

Ref<UIMarkupTextPrintFormatter> UIMarkupTextPrintFormatter::initWithMarkupText(NSString *markup) {
    markup_ = markup;
    return Ref<UIMarkupTextPrintFormatter>(this);
}

Ref<UIViewPrintFormatter> UIViewPrintFormatter::formatterForView(UIView *view) {
    Ref<UIViewPrintFormatter> f = UIViewPrintFormatter::alloc();
    // Only the reference is stored; the view is drawn when the job runs, so the print shows its
    // state at that time.
    f->view_ = view;
    return f;
}

void UIPrintInteractionController::registerClass(pavo::objc::ClassBuilder<UIPrintInteractionController> &) {}

Ref<UIPrintInteractionController> UIPrintInteractionController::sharedPrintController() {
    // One instance serves all callers of this method, so they also share one set of job settings
    // and one open dialog.
    static Ref<UIPrintInteractionController> shared = UIPrintInteractionController::alloc();
    return shared;
}

BOOL UIPrintInteractionController::presentAnimated_completionHandler(BOOL, Completion completion) {
    return present(nullptr, CGRect{}, std::move(completion));
}

BOOL UIPrintInteractionController::presentFromBarButtonItem_animated_completionHandler(
    UIBarButtonItem *, BOOL, Completion completion) {
    return present(nullptr, CGRect{}, std::move(completion));
}

BOOL UIPrintInteractionController::presentFromRect_inView_animated_completionHandler(CGRect rect,
                                                                                     UIView *view, BOOL,
                                                                                     Completion completion) {
    // This is the one route that passes an anchor; the other two show the sheet without a popover
    // source.
    return present(view, rect, std::move(completion));
}

std::string UIPrintInteractionController::runJob(const std::string &printer, std::string *error) {
    std::error_code ec;
    fs::path folder(pavo::sharing::shareFolder());
    // A failure here is not reported at once; it shows up when renderPDF cannot write into the
    // folder.
    fs::create_directories(folder, ec);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[40];
    // The stamp is 27 characters long and fits the buffer. The time uses hyphens because colons
    // are awkward in file names.
    std::strftime(stamp, sizeof stamp, "Printed %Y-%m-%d %H-%M-%S", &tm);
    fs::path pdf = folder / (std::string(stamp) + ".pdf");
    // The stamp is exact only to the second, so a second job within it gets " 2" before the
    // extension, a third " 3".
    for (int i = 2; fs::exists(pdf, ec); ++i)
        pdf = folder / (std::string(stamp) + " " + std::to_string(i) + ".pdf");
    if (!pavo::sharing::renderPDF(item_.get(), items_.get(), formatter_.get(), pdf.string(), error))
        return {};
    // Without a printer the PDF is itself the result and stays in the folder; for a printer it is
    // a temporary file, removed whether or not the job was accepted.
    if (printer.empty()) return pdf.string();
    bool sent = pavo::sharing::printFile(printer, pdf.string(), "pavo-player", error);
    fs::remove(pdf, ec);
    return sent ? printer : std::string();
}

BOOL UIPrintInteractionController::present(UIView *anchor, CGRect rect, Completion completion) {
    Ref<UIWindow> key = UIWindow::keyWindow();
    Ref<UIViewController> from = key ? key->rootViewController() : nullptr;
    // Presents from the end of the chain, since a controller that already presents another cannot
    // present the sheet as well.
    while (from && from->presentedViewController())
        from = from->presentedViewController();
    // NO from either refusal means the completion is not kept and will not be called.
    if (!from) return NO;
    // A dialog that is still open keeps its job; the new request is refused.
    if (completion_) return NO;
    // An empty completion is replaced by a function that does nothing, because completion_ must be
    // non-empty for the check above to see the open dialog.
    completion_ = completion ? std::move(completion) : [](UIPrintInteractionController *, BOOL, NSError *) {};
    Ref<UIAlertController> dialog = UIAlertController::alertControllerWithTitle_message_preferredStyle(
        NSString::fromUTF8("Print"), nullptr, UIAlertControllerStyleActionSheet);
    Ref<UIPrintInteractionController> self(this);
    // Both job actions share this lambda. The captured reference keeps the controller alive as
    // long as the dialog's actions exist.
    auto run = [self](const std::string &printer) {
        std::string error;
        std::string done = self->runJob(printer, &error);
        if (done.empty()) {
            // The caller gets only a domain and a code; the readable reason goes to stderr.
            self->finish(NO, NSError::errorWithDomain_code_userInfo(NSString::fromUTF8("UIPrintErrorDomain"),
                                                                    1, nullptr)
                                 .get());
            std::fprintf(stderr, "Print: %s\n", error.c_str());
            return;
        }
        std::fprintf(stderr, printer.empty() ? "Printed to %s\n" : "Sent to the printer %s\n", done.c_str());
        if (printer.empty()) pavo::sharing::open(done);
        self->finish(YES, nullptr);
    };
    std::string printer = pavo::sharing::defaultPrinter();
    if (!printer.empty())
        dialog->addAction(UIAlertAction::actionWithTitle_style_handler(
            NSString::fromUTF8("Print on " + printer), UIAlertActionStyleDefault,
            [run, printer](UIAlertAction *) { run(printer); }));
    dialog->addAction(UIAlertAction::actionWithTitle_style_handler(
        NSString::fromUTF8("Save as PDF"), UIAlertActionStyleDefault, [run](UIAlertAction *) { run(""); }));
    // Cancelling passes no error, which is how a completion tells it from a failed job.
    dialog->addAction(
        UIAlertAction::actionWithTitle_style_handler(NSString::fromUTF8("Cancel"), UIAlertActionStyleCancel,
                                                     [self](UIAlertAction *) { self->finish(NO, nullptr); }));
    if (anchor) {
        dialog->setModalPresentationStyle(UIModalPresentationPopover);
        dialog->popoverPresentationController()->setSourceView(anchor);
        dialog->popoverPresentationController()->setSourceRect(rect);
    }
    from->presentViewController_animated_completion(dialog.get(), YES, nullptr);
    // YES says that the dialog was put up, not that anything was printed.
    return YES;
}

void UIPrintInteractionController::finish(BOOL completed, NSError *error) {
    // The member is cleared before the call so that the completion may present a new dialog from
    // inside itself. The explicit nullptr is needed since a moved-from std::function has an
    // unspecified state. A second finish finds nothing to call.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(this, completed, error);
}

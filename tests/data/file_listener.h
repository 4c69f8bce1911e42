// A data-set listener that records the events it hears, in order.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/objc/ClassBuilder.h"

#include <string>
#include <vector>

// A target whose actions each append one word, so a test can compare a whole run with a list such
// as "new", "new", "finished".
class FileTestListener : public NSObject {
    PAVO_OBJC_CLASS(FileTestListener, NSObject)
  public:
    FileTestListener() = default;
    static void registerClass(pavo::objc::ClassBuilder<FileTestListener> &b) {
        // These selector names must match the ones used in listenTo, since events reach the
        // methods by selector.
        b.method("dataSetNewDataAction:", &FileTestListener::newData)
            .method("dataSetCompletedAction:", &FileTestListener::completed)
            .method("dataSetErrorAction:", &FileTestListener::failed);
    }
    void newData(NSObject *) { heard.push_back("new"); }
    void completed(NSObject *) { heard.push_back("finished"); }
    void failed(NSObject *) { heard.push_back("failed"); }

    // Listens to the three run events of a data set.
    void listenTo(PAVODataSet *set) {
        set->addTarget_action_forEvent(this, SEL("dataSetNewDataAction:"), PAVODataSetEventNewValue);
        set->addTarget_action_forEvent(this, SEL("dataSetCompletedAction:"), PAVODataSetEventRunFinished);
        set->addTarget_action_forEvent(this, SEL("dataSetErrorAction:"), PAVODataSetEventRunFailed);
    }
    // Grows over all runs and data sets listened to. A test that wants the events of one run
    // clears it first.
    std::vector<std::string> heard;
};

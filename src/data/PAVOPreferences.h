// Per-app preferences: a user-defaults suite named after the running
// project ("<bundle identifier>.<UUID>"), seeded with the author's defaults
// (the project preference PREFERENCES, a JSON object) as registered values
// that are answered until a key is written and are never stored.
//
// The suite comes only from the running project's UUID: the suite name is
// not a property anyone can set (stored data and scripts included), and a
// UUID that could not name an installed app's folder (empty, a separator, a
// leading dot, over 128 characters) gives no suite at all, so no text an app
// carries can reach another app's suite or the player's own settings.
// Scripts that reach the user defaults themselves (ObjC) are confined to the
// same suite: this class names it to NSUserDefaults as the runtime's suite.
#pragma once

#include "data/PAVODataSet.h"
#include "platform/foundation/NSUserDefaults.h"

class PAVOPreferences : public PAVODataSet {
    PAVO_OBJC_CLASS(PAVOPreferences, PAVODataSet)
  public:
    PAVOPreferences() = default;
    ~PAVOPreferences() override;
    static void registerClass(pavo::objc::ClassBuilder<PAVOPreferences> &b);

    // The suite name of a project; nil without a project or a usable UUID.
    static Ref<NSString> domainNameForProject(NSObject *project);
    // Removes every value the project's app stored; a suite never used stays empty.
    static void resetPrefsForProject(NSObject *project);

    // Opens the suite once and registers the seed; a seed that is no JSON
    // object registers nothing.
    void open();
    // A written value, else the registered default, else nil.
    Ref<NSObject> read(NSString *key);
    // nil or null removes the key. NO when nothing could be stored: no key,
    // no suite, or a value a property list cannot hold.
    BOOL write_value(NSString *key, NSObject *value);
    // Removes the stored values of an opened suite; registered defaults stay for this run.
    void reset();
    // Forgets the suite; the next read or write opens it again.
    void close();

    Ref<NSUserDefaults> defaults() const { return defaults_; }
    Ref<NSString> domainName() const { return domainName_; }
    NSInteger rows() override { return -1; }
    NSInteger columns() override { return -1; }

  private:
    Ref<NSUserDefaults> defaults_;
    Ref<NSString> domainName_;
};

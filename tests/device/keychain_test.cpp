// The player's keychain: the same add/update/delete/duplicate table against
// the file backend and against a private Secret Service, scripts' passwords
// scoped per app, and the move of an old keychain file.
#include "../data/data_script_fixture.h"

#include "brindle/brindle_value.h"
#include "device/security/KeychainStore.h"
#include "device/security/PAVOKeychain.h"
#include "support/scratch_dir.h"

#include <gio/gio.h>

#include "platform/foundation/NSMutableDictionary.h"
#include "platform/foundation/NSPropertyListSerialization.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace keychain_test {

using pavo::device::KeychainStatus;
using pavo::device::KeychainStore;

struct Row {
    const char *what;
    enum { add, update, remove } op;
    std::string account, secret;
    KeychainStatus status;
    std::optional<std::string> after; // the account's value afterwards
};

void runTable(KeychainStore &store) {
    using namespace std::string_literals;
    const std::string service = "org.example.app/one";
    const Row rows[] = {
        {"update without an item", Row::update, "alice", "x", KeychainStatus::itemNotFound, {}},
        {"remove without an item", Row::remove, "alice", "", KeychainStatus::itemNotFound, {}},
        {"add", Row::add, "alice", "first", KeychainStatus::success, "first"},
        {"add again is a duplicate", Row::add, "alice", "second", KeychainStatus::duplicateItem, "first"},
        {"update replaces", Row::update, "alice", "second", KeychainStatus::success, "second"},
        // Bytes, not C strings: a zero byte and non-UTF-8 survive.
        {"another account is apart", Row::add, "bob", "b\xff\0z"s, KeychainStatus::success, "b\xff\0z"s},
        {"remove", Row::remove, "alice", "", KeychainStatus::success, {}},
        {"remove again", Row::remove, "alice", "", KeychainStatus::itemNotFound, {}},
        {"add after remove", Row::add, "alice", "third", KeychainStatus::success, "third"},
    };
    for (const Row &row : rows) {
        KeychainStatus status = row.op == Row::add      ? store.add(service, row.account, row.secret)
                                : row.op == Row::update ? store.update(service, row.account, row.secret)
                                                        : store.remove(service, row.account);
        EXPECT_EQ(int(status), int(row.status)) << row.what;
        std::string value;
        KeychainStatus read = store.copy(service, row.account, value);
        EXPECT_EQ(int(read), int(row.after ? KeychainStatus::success : KeychainStatus::itemNotFound))
            << row.what;
        if (row.after) EXPECT_EQ(value, *row.after) << row.what;
    }
    // The same account under another service is another item.
    std::string value;
    EXPECT_EQ(int(store.copy("org.example.app/two", "alice", value)), int(KeychainStatus::itemNotFound));
    EXPECT_EQ(int(store.remove(service, "alice")), int(KeychainStatus::success));
    EXPECT_EQ(int(store.remove(service, "bob")), int(KeychainStatus::success));
}

TEST(KeychainFileStore, AddUpdateDeleteDuplicateAndAPrivateFile) {
    auto folder = pavo_test::scratchDir("device", "keychain") / "store";
    auto store = pavo::device::makeFileKeychainStore(folder.string());
    EXPECT_STREQ(store->kind(), "file");
    runTable(*store);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(store->location().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KeychainFileStore, RefusesAFolderThatIsALinkOrAFileItCannotRead) {
    auto dir = pavo_test::scratchDir("device", "keychain");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
    auto linked = pavo::device::makeFileKeychainStore((dir / "link").string());
    EXPECT_EQ(int(linked->add("s", "a", "pw")), int(KeychainStatus::failed));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "Keychain.plist"));

    // A file that is not a keychain is left as it is, never overwritten.
    auto store = pavo::device::makeFileKeychainStore((dir / "broken").string());
    std::filesystem::create_directories(dir / "broken");
    std::ofstream(dir / "broken" / "Keychain.plist") << "not a property list";
    EXPECT_EQ(int(store->add("s", "a", "pw")), int(KeychainStatus::failed));
    EXPECT_EQ(pavo_test::readFile(dir / "broken" / "Keychain.plist"), "not a property list");
}

TEST(KeychainFileStore, AnOldKeychainFileMovesIntoTheStore) {
    auto dir = pavo_test::scratchDir("device", "keychain");
    auto store = pavo::device::makeFileKeychainStore((dir / "new").string());
    ASSERT_EQ(int(store->add("svc", "kept", "newer")), int(KeychainStatus::success));
    Ref<NSMutableDictionary> accounts = NSMutableDictionary::dictionary();
    accounts->setObject_forKey(NSData::fromBytes("token=1"), "moved"_ns);
    accounts->setObject_forKey(NSData::fromBytes("older"), "kept"_ns);
    Ref<NSMutableDictionary> items = NSMutableDictionary::dictionary();
    items->setObject_forKey(accounts, "svc"_ns);
    Ref<NSData> data = NSPropertyListSerialization::dataWithPropertyList_format(
        items.get(), NSPropertyListBinaryFormat_v1_0);
    std::string old = (dir / "Keychain.plist").string();
    std::ofstream(old, std::ios::binary) << data->view();

    EXPECT_TRUE(pavo::device::migrateKeychainFile(old, *store));
    EXPECT_FALSE(std::filesystem::exists(old));
    std::string value;
    EXPECT_EQ(int(store->copy("svc", "moved", value)), int(KeychainStatus::success));
    EXPECT_EQ(value, "token=1");
    EXPECT_EQ(int(store->copy("svc", "kept", value)), int(KeychainStatus::success));
    EXPECT_EQ(value, "newer");                                   // what the store had wins
    EXPECT_TRUE(pavo::device::migrateKeychainFile(old, *store)); // nothing left to move
}

// Runs only on the private keyring tests/device/secret_service_test.sh
// starts, never against a person's own keyring.
TEST(KeychainSecretService, AddUpdateDeleteDuplicate) {
    if (!std::getenv("PAVO_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring of secret_service_test.sh";
    auto store = pavo::device::makeSecretServiceKeychainStore();
    ASSERT_TRUE(store) << "the private keyring did not answer";
    EXPECT_STREQ(store->kind(), "secret-service");
    runTable(*store);
}

// Last on the private keyring: once the collection is locked, no keyring
// answers (nothing prompts to unlock it), and the items read as failures.
TEST(KeychainSecretServiceLocked, ALockedKeyringIsNoKeyring) {
    if (!std::getenv("PAVO_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring of secret_service_test.sh";
    auto store = pavo::device::makeSecretServiceKeychainStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(int(store->add("org.example.app/locked", "a", "pw")), int(KeychainStatus::success));
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus);
    GVariant *locked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new_parsed("([objectpath '/org/freedesktop/secrets/aliases/default'],)"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(locked) << (error ? error->message : "");
    g_variant_unref(locked);
    g_object_unref(bus);
    EXPECT_FALSE(pavo::device::makeSecretServiceKeychainStore());
    std::string value;
    EXPECT_EQ(int(store->copy("org.example.app/locked", "a", value)), int(KeychainStatus::failed));
    EXPECT_EQ(int(store->add("org.example.app/locked", "b", "pw")), int(KeychainStatus::failed));
}

// On a private bus without a keyring: none answers, and asking started none
// (a keyring the bus could start on demand stays unstarted).
TEST(KeychainNoKeyring, ABusWithoutAKeyringIsNoKeyringAndStartsNone) {
    if (!std::getenv("PAVO_PRIVATE_BUS_WITHOUT_KEYRING"))
        GTEST_SKIP() << "needs the private bus of secret_service_test.sh";
    EXPECT_FALSE(pavo::device::makeSecretServiceKeychainStore());
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus);
    GVariant *owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    ASSERT_TRUE(owned);
    gboolean has = TRUE;
    g_variant_get(owned, "(b)", &has);
    EXPECT_FALSE(has);
    g_variant_unref(owned);
    g_object_unref(bus);
}

class KeychainScripts : public data_test::DataScript {
  protected:
    void SetUp() override {
        DataScript::SetUp();
        openProject(R"({"objects": []})");
        auto folder = pavo_test::scratchDir("device", "keychain-store");
        if (std::getenv("PAVO_PRIVATE_KEYRING")) {
            auto store = pavo::device::makeSecretServiceKeychainStore();
            ASSERT_TRUE(store);
            pavo::device::setKeychainStore(std::move(store));
        } else {
            pavo::device::setKeychainStore(pavo::device::makeFileKeychainStore(folder.string()));
        }
        useApp("11111111-1111-4111-8111-111111111111");
    }
    void TearDown() override {
        for (const char *app :
             {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"}) {
            useApp(app);
            PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns);
            PAVOKeychain::setPasswordForHTTPServer(nullptr);
        }
        pavo::device::setKeychainStore(nullptr);
        DataScript::TearDown();
    }
    void useApp(const char *uuid) { project->setPref_forKey(NSString::fromUTF8(uuid), "UUID"_ns); }
};

TEST_F(KeychainScripts, PasswordsAreScopedToTheRunningApp) {
    EXPECT_NE(PAVOKeychain::serviceName()->utf8().find("/11111111-1111-4111-8111-111111111111"),
              std::string::npos);
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns)); // nothing to delete
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount("first"_ns, "mail"_ns));
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount("sécond"_ns, "mail"_ns));
    EXPECT_EQ(PAVOKeychain::passwordForAccount("mail"_ns)->utf8(), "sécond");
    EXPECT_TRUE(PAVOKeychain::setPasswordForHTTPServer("server"_ns));
    std::string raw;
    ASSERT_EQ(
        int(pavo::device::keychainStore().copy(PAVOKeychain::serviceName()->utf8(), "MKHTTPServer", raw)),
        int(KeychainStatus::success));
    EXPECT_EQ(raw, "server");

    // Another app sees none of it, and keeps its own.
    useApp("22222222-2222-4222-8222-222222222222");
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
    EXPECT_FALSE(PAVOKeychain::passwordForHTTPServer());
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns));
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount("other"_ns, "mail"_ns));
    useApp("11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(PAVOKeychain::passwordForAccount("mail"_ns)->utf8(), "sécond");
    EXPECT_EQ(PAVOKeychain::passwordForHTTPServer()->utf8(), "server");

    // No account, no item.
    EXPECT_FALSE(PAVOKeychain::passwordForAccount(nullptr));
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount("x"_ns, ""_ns));
    EXPECT_TRUE(PAVOKeychain::setPassword_forAccount(nullptr, "mail"_ns));
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
}

TEST_F(KeychainScripts, BytesThatAreNotTextReadAsNoneAndBlockAnAdd) {
    std::string service = PAVOKeychain::serviceName()->utf8();
    ASSERT_EQ(int(pavo::device::keychainStore().add(service, "mail", "\xc3\x28")),
              int(KeychainStatus::success));
    EXPECT_FALSE(PAVOKeychain::passwordForAccount("mail"_ns));
    EXPECT_FALSE(PAVOKeychain::setPassword_forAccount("fine"_ns, "mail"_ns)); // the add is a duplicate
}

TEST_F(KeychainScripts, TheServerFolderIsPrivateAndTheIdentityNone) {
    Ref<NSString> first = PAVOKeychain::applicationTemporaryDirectory();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->utf8(), PAVOKeychain::applicationTemporaryDirectory()->utf8());
    struct stat st {};
    ASSERT_EQ(stat(first->utf8().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PAVOKeychain::createNewIdentityWithConfigurationDictionary(nullptr);
    EXPECT_FALSE(PAVOKeychain::SSLIdentityAndCertificates());
}

TEST_F(KeychainScripts, AScriptStoresAndReadsAPassword) {
    std::string body = "  LOADG r1, \"PAVOKeychain\"\n  LOADK r2, \"setPassword\"\n  LOAD r1, r1, r2\n"
                       "  LOADG r2, \"PAVOKeychain\"\n  LOADK r3, \"s3cret\"\n  LOADK r4, \"mail\"\n"
                       "  CALL r1, r1, 3\n  STOREG r1, \"stored\"\n"
                       "  LOADG r1, \"PAVOKeychain\"\n  LOADK r2, \"passwordForAccount\"\n  LOAD r1, r1, r2\n"
                       "  LOADG r2, \"PAVOKeychain\"\n  LOADK r3, \"mail\"\n"
                       "  CALL r1, r1, 2\n  STOREG r1, \"read\"\n";
    ASSERT_TRUE(run(data_test::program("", body))) << last_error();
    EXPECT_TRUE(brindle_value_equals(global("stored"), brindle_value_from_bool(true)));
    EXPECT_EQ(brindle_test_text(global("read")), "s3cret");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

} // namespace keychain_test

// Sounds, recordings and movies in a running app, on the virtual clock:
// sounds made by ffmpeg play into the null sink for their length, script
// subclasses hear their events in order, recordings from the device hub's
// microphone are read back by ffprobe, and a movie of solid colours is drawn
// frame by frame into the player's view.
#include "../data/data_script_fixture.h"
#include "../support/render_compare.h"

#include "bridge/NSObject_PAVORuntime.h"
#include "data/PAVOFileManager.h"
#include "device/media/PAVOAudioRecorder.h"
#include "device/media/PAVOMovie.h"
#include "device/media/PAVOSound.h"
#include "platform/device/DeviceHub.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/NSNull.h"
#include "platform/media/MPMoviePlayerController.h"
#include "platform/media/MovieDecoder.h"
#include "platform/uikit/UIWindow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace media_test {

namespace fs = std::filesystem;

// Returns what the command writes to standard output. A command that cannot be started gives an
// empty string, and the exit status is dropped, so callers judge by the text alone.
std::string capture(const std::string &command) {
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // fread returns 0 at the end of the output, which ends the loop. The buffer is not
        // terminated, so exactly n bytes are appended.
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// ffprobe's view of a file: "codec_name", "sample_rate", "channels", "duration".
std::map<std::string, std::string> probe(const std::string &path) {
    // The output is plain key=value lines without section headers. Errors are joined to it by
    // 2>&1, and the path stands in single quotes, so it must not contain one itself.
    std::string text = capture("ffprobe -v error -select_streams a:0 -show_entries "
                               "stream=codec_name,sample_rate,channels:format=duration,format_name "
                               "-of default=nw=1 '" +
                               path + "' 2>&1");
    // Lines without an equals sign, such as most error texts, are skipped. A key that ffprobe did
    // not print reads as an empty string through operator[], so a failed probe shows up as a
    // failed comparison in the test.
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// A failed ASSERT returns from this helper only, not from its caller. Called in SetUp it still
// counts as a fatal failure, so the test body is then not run. -y replaces files of an earlier run
// and -nostdin keeps ffmpeg from waiting for input.
void ffmpeg(const std::string &args) {
    std::string command = "ffmpeg -v error -y -nostdin " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Event handlers that push their name (and their one argument, when they
// take one) onto the global List "log".
std::string handler(const std::string &event, bool withArgument) {
    // nparam counts the object itself in r0, so an event with one argument has two and finds the
    // argument in r1. Each push looks up the list's method into r3, puts the list in r4 and the
    // value in r5, and calls with those two. An event with an argument adds two entries:
    // DidFinishRecording with true logs as "DidFinishRecording,true".
    return "  .function " + event + " nparam=" + (withArgument ? "2" : "1") +
           " ntemp=6\n"
           "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
           "    MOVE r4, r2\n    LOADK r5, \"" +
           event + "\"\n    CALL r3, r3, 2\n" +
           (withArgument ? "    LOADG r2, \"log\"\n    LOADK r3, \"push\"\n    LOAD r3, r2, r3\n"
                           "    MOVE r4, r2\n    MOVE r5, r1\n    CALL r3, r3, 2\n"
                         : "") +
           "    RET0\n  .end\n";
}

// An event appears in the log only if its class has a handler here, so an event missing from these
// lists would pass unnoticed by the tests that compare the whole log.
const std::string kClasses = ".class Chime super=PAVOSound\n" + handler("Completed", false) +
                             handler("OnError", false) + ".end\n" + ".class Rec super=PAVOAudioRecorder\n" +
                             handler("DidFinishRecording", true) + handler("OnError", true) +
                             handler("DeniedAuthorization", false) + ".end\n" +
                             ".class Player super=PAVOMoviePlayer\n" + handler("NowPlayingMovieDidChange", false) +
                             handler("MediaTypesAvailable", false) + handler("DurationAvailable", false) +
                             handler("LoadStateDidChange", false) + handler("PlaybackStateDidChange", false) +
                             handler("PlaybackDidFinish", false) + handler("DidEnterFullscreen", false) +
                             handler("DidExitFromFullscreen", false) + ".end\n";

// main: log = [], into = cls(arg...).
std::string makeInto(const std::string &cls, const std::string &into, const std::vector<std::string> &args) {
    // The log is stored before the class is called, because events raised during construction
    // already push onto it. The class goes into r1 to be called and into r2 as the first argument.
    std::string p = kClasses + ".function main nparam=1 ntemp=" + std::to_string(args.size() + 4) +
                    "\n  LOADK r1, []\n  STOREG r1, \"log\"\n  LOADG r1, \"" + cls + "\"\n  MOVE r2, r1\n";
    // Arguments are pasted in as script literals from r3 on, so a string must bring its own
    // quotes. With the one argument "Notes" this writes LOADK r3, "Notes", and the call below then
    // takes 2 values.
    for (size_t i = 0; i < args.size(); ++i)
        p += "  LOADK r" + std::to_string(3 + i) + ", " + args[i] + "\n";
    // The new object is stored in a global for later calls and also returned, so the caller can
    // check for a result such as Instance:Rec.
    p += "  CALL r1, r1, " + std::to_string(args.size() + 1) + "\n  STOREG r1, \"" + into + "\"\n  RET r1\n.end\n";
    return p;
}

// A native observer of a sound, by the delegate's selectors.
class SoundWatcher : public NSObject {
    PAVO_OBJC_CLASS(SoundWatcher, NSObject)
  public:
    SoundWatcher() = default;
    // The strings are the selectors by which a sound calls its delegate. The C++ names are free,
    // but the selectors have to match exactly or the call would not reach these methods.
    static void registerClass(pavo::objc::ClassBuilder<SoundWatcher> &b) {
        b.method("pavoSoundDidFinishPlaying:successfully:", &SoundWatcher::finished)
            .method("pavoSoundDecodeErrorDidOccur:error:", &SoundWatcher::decodeError);
    }
    void finished(NSObject *, BOOL ok) { heard.push_back(ok ? "finished" : "failed"); }
    // A missing error is recorded under another name, so a test that expects "decodeError" also
    // proves that an error object came with it.
    void decodeError(NSObject *, NSObject *error) { heard.push_back(error ? "decodeError" : "decodeError(nil)"); }
    std::vector<std::string> heard;
};
PAVO_OBJC_REGISTER(SoundWatcher)

class Media : public data_test::DataScript {
  protected:
    // Scratch folder for the generated files. It lies outside the app's folders, which the tests
    // of refused paths rely on.
    fs::path media;

    void SetUp() override {
        // The base is set up first. The class_() calls after it discard their results and are made
        // for their effect alone, before any script names these classes.
        DataScript::SetUp();
        (void)PAVOSound::class_();
        (void)PAVOAudioRecorder::class_();
        (void)PAVOMovie::class_();
        (void)PAVOMoviePlayer::class_();
        // Tests change permissions and feed the microphone, so the hub is reset before and after
        // each one.
        pavo::hub::deviceHub().reset();
        media = pavo_test::scratchDir("device", "media");
        // 1.5 s of a 440 Hz tone; a movie of red, green and blue, 0.5 s each.
        ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.5 '" + (media / "chime.wav").string() +
               "'");
        // Half the length of the chime and another sample rate, so a duration is enough to tell
        // which of the two sounds was loaded.
        ffmpeg("-f lavfi -i sine=frequency=660:sample_rate=22050:duration=0.75 -c:a aac '" +
               (media / "blip.m4a").string() + "'");
        // At 10 frames a second each colour has 5 frames, which makes 15 frames in 1.5 s. Red is
        // due before 0.5, green before 1.0 and blue after that. The movie has no sound track.
        ffmpeg("-f lavfi -i color=c=red:s=160x90:r=10:d=0.5 -f lavfi -i color=c=lime:s=160x90:r=10:d=0.5 "
               "-f lavfi -i color=c=blue:s=160x90:r=10:d=0.5 -filter_complex concat=n=3:v=1:a=0 "
               "-c:v mpeg4 -q:v 2 -pix_fmt yuv420p '" +
               (media / "clip.mp4").string() + "'");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before anything reads it.
        std::ofstream(media / "notes.txt") << "not a sound at all";
        // The project names the generated files as sources, so they must exist by now. The refs
        // are what package.id looks up in the tests. Notes is declared as audio although its
        // content is text, to reach the decoder's refusal through an ordinary asset.
        openProject(R"({"assets": [
            {"path": "chime.wav", "source": ")" + (media / "chime.wav").string() + R"("},
            {"path": "blip.m4a", "source": ")" + (media / "blip.m4a").string() + R"("},
            {"path": "clip.mp4", "source": ")" + (media / "clip.mp4").string() + R"("},
            {"path": "notes.txt", "text": "not a sound at all"}],
          "objects": [
            {"ref": "chime", "name": "Chime", "type": "RSRC_AUDIO", "parent": "assets", "properties": {"URL": "assets/chime.wav"}},
            {"ref": "blip", "name": "Blip", "type": "RSRC_AUDIO", "parent": "assets", "properties": {"URL": "assets/blip.m4a"}},
            {"ref": "notes", "name": "Notes", "type": "RSRC_AUDIO", "parent": "assets", "properties": {"URL": "assets/notes.txt"}},
            {"ref": "clip", "name": "Clip", "type": "RSRC_VIDEO", "parent": "assets", "properties": {"URL": "assets/clip.mp4"}}]})");
    }
    // The hub is cleared while the project is still open, and the base is torn down last.
    void TearDown() override {
        pavo::hub::deviceHub().reset();
        DataScript::TearDown();
    }
    static void advance(double seconds) { pavo::dispatch::RunLoop::main().advance(pavo::dispatch::fromSeconds(seconds)); }
    // Asks for the folder of the open project, so it can be used only after SetUp has opened one.
    std::string documents() { return PAVOFileManager::URLForDirectory_project(302, project.get())->path()->utf8(); }
    // The script's own list of events, filled by the handlers above. It is separate from the app's
    // log lines that logHas searches.
    std::string logged() { return describe(global("log")); }
    // Matches the text anywhere in a line, not just at its start, and looks through all lines
    // logged so far.
    bool logHas(const std::string &prefix) {
        for (const std::string &l : logLines())
            if (l.find(prefix) != std::string::npos) return true;
        return false;
    }
};

// ---- sounds ----

TEST_F(Media, ASoundPlaysForItsLengthOnTheClockAndCompletesOnce) {
    // The project's asset, with a script instance of a subclass that hears its events.
    ASSERT_EQ(outcome(data_test::program(kClasses, data_test::createInto(package.id("chime"), "Chime", "s") +
                                                       "  LOADK r1, []\n  STOREG r1, \"log\"\n")),
              "Null:null");
    // "G:s" addresses the script global s, so these calls go through the script bridge and the
    // results come back with their type in front.
    EXPECT_EQ(call("G:s", ".duration", {}), "Float:1.5");
    EXPECT_EQ(call("G:s", ".numberOfChannels", {}), "Int:1");
    EXPECT_EQ(call("G:s", "play", {}), "Bool:true");
    advance(0.5);
    EXPECT_EQ(call("G:s", ".playing", {}), "Bool:true");
    EXPECT_EQ(call("G:s", ".currentTime", {}), "Float:0.5");
    // A pause holds the position; the end moves by the time paused.
    call("G:s", "pause", {});
    // The pause is far longer than the sound. Were the end still fixed at 1.5 s on the clock,
    // Completed would be logged here.
    advance(5);
    EXPECT_EQ(logged(), "List:[]");
    call("G:s", "resume", {});
    // 0.5 s played before the pause and 0.99 s now make 1.49 of 1.5 s. The next step of 0.02 goes
    // past the end.
    advance(0.99);
    EXPECT_EQ(logged(), "List:[]") << "still 0.01 s to go";
    advance(0.02);
    EXPECT_EQ(logged(), "List:[Completed]");
    EXPECT_EQ(call("G:s", ".playing", {}), "Bool:false");
    // A finished sound goes back to its start, which is why the next play runs the full length.
    EXPECT_EQ(call("G:s", ".currentTime", {}), "Float:0");
    advance(3);
    EXPECT_EQ(logged(), "List:[Completed]") << "once";
    // Played again it runs its whole length once more.
    call("G:s", "play", {});
    // Exactly the length of the sound: an end that falls on the very time reached is delivered
    // within that advance.
    advance(1.5);
    EXPECT_EQ(logged(), "List:[Completed,Completed]");
}

TEST_F(Media, SoundsFromAssetsPathsDataAndObjects) {
    MKObjectID chime = package.id("chime"), blip = package.id("blip");
    // Relative names are looked up in the documents folder, so the file has to be there under a
    // name that no asset has.
    fs::copy_file(media / "blip.m4a", fs::path(documents()) / "copy.m4a");
    // The sound is made by a function, so each one is created inside the loop and a failure is
    // reported with its own label.
    struct Case {
        std::string what;
        std::function<Ref<NSObject>()> make;
        double duration;
        uint32_t objectID;
    };
    // "Chi" is enough to find the asset Chime. Sounds made from an asset carry its object ID, by
    // whichever way it was named; those from a file or from bytes have none, even when the content
    // is the same.
    std::vector<Case> cases = {
        {"asset name prefix", [] { return PAVOSound::alloc()->initWithString("Chi"_ns.get()); }, 1.5, chime},
        {"asset by number", [&] { return PAVOSound::alloc()->initWithObject(NSNumber::numberWithUnsignedInt(blip).get()); },
         0.75, blip},
        {"resource name", [] { return Ref<NSObject>(PAVOSound::alloc()->initWithResourceName("Blip"_ns.get())); }, 0.75,
         blip},
        {"relative path in documents", [] { return PAVOSound::alloc()->initWithString("copy.m4a"_ns.get()); }, 0.75,
         pavo::bridge::kNoObjectID},
        {"open: reads the file whole", [] { return Ref<NSObject>(PAVOSound::open("copy.m4a"_ns.get())); }, 0.75,
         pavo::bridge::kNoObjectID},
        {"data", [&] {
             return Ref<NSObject>(PAVOSound::alloc()->initWithData(
                 NSData::dataWithContentsOfFile(NSString::fromUTF8((media / "chime.wav").string())).get()));
         },
         1.5, pavo::bridge::kNoObjectID},
    };
    for (const Case &c : cases) {
        Ref<NSObject> made = c.make();
        // The initialisers return a general object, so the cast proves both that something was
        // made and that it is a sound.
        auto *sound = dynamic_cast<PAVOSound *>(made.get());
        ASSERT_TRUE(sound) << c.what;
        // AAC is coded in blocks of 1024 samples, about 0.046 s at 22050 Hz, so the length of the
        // encoded file can differ a little from 0.75.
        EXPECT_NEAR(sound->duration(), c.duration, 0.05) << c.what;
        EXPECT_EQ(pavo::bridge::objectIDOf(sound), c.objectID) << c.what;
    }
    // The shared instance of an asset is one object.
    Ref<NSObject> a = PAVOSound::alloc()->initWithString_globalInstance("Chime"_ns.get(), YES);
    // The flag asks for the shared instance. The second call must give back the very same object,
    // not an equal one.
    Ref<NSObject> b = PAVOSound::alloc()->initWithString_globalInstance("Chime"_ns.get(), YES);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    // A dictionary is no source of sound, so the initialiser answers nil.
    EXPECT_FALSE(PAVOSound::alloc()->initWithObject(NSDictionary::dictionary().get()));
    // Local sounds keep their volume, pan and position as set.
    Ref<PAVOSound> s = pavo::objc::cast<PAVOSound>(PAVOSound::alloc()->initWithString("Chime"_ns.get()));
    // 0.25 and -0.5 are exact in binary, and the sound has not been started, so nothing but the
    // setters can change what is read back.
    s->setVolume(0.25f);
    s->setPan(-0.5f);
    s->setCurrentTime(1.2);
    EXPECT_FLOAT_EQ(s->volume(), 0.25f);
    EXPECT_FLOAT_EQ(s->pan(), -0.5f);
    EXPECT_DOUBLE_EQ(s->currentTime(), 1.2);
    // The description prints the position with six decimals, and playing: 0 shows that setting a
    // position does not start the sound.
    EXPECT_NE(s->description()->utf8().find("playing: 0, currentTime: 1.200000"), std::string::npos);
}

TEST_F(Media, SoundsThatCannotBeMadeAnswerNilWithAClearLine) {
    fs::path outside = media / "chime.wav"; // a real sound, but not the app's
    struct Case {
        std::string what;
        std::function<Ref<NSObject>()> make;
        std::string line;
    };
    // Each case fails for another reason and has a line of its own. The lines must stay distinct,
    // because the log is kept through the loop and an earlier case could otherwise satisfy a later
    // one.
    std::vector<Case> cases = {
        {"not audio", [] { return PAVOSound::alloc()->initWithString("Notes"_ns.get()); },
         "notes.txt is not audio that can be read"},
        {"missing file", [] { return PAVOSound::alloc()->initWithString("nothing-here.wav"_ns.get()); },
         "PAVOSound Error: no such file"},
        {"outside the app's folders",
         [&] { return PAVOSound::alloc()->initWithString(NSString::fromUTF8(outside.string()).get()); },
         "PAVOSound Error: the file " + outside.string() + " is not inside the app's folders"},
        {"another scheme", [] { return PAVOSound::alloc()->initWithString("ftp://127.0.0.1/a.wav"_ns.get()); },
         "PAVOSound Error: sounds play from files and http(s) URLs only"},
        {"bytes that are not audio", [] { return Ref<NSObject>(PAVOSound::alloc()->initWithData(NSData::fromBytes("RIFF????").get())); },
         "PAVOSound Error: the data is not audio"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.make()) << c.what;
        // The last log line is there for the failure message only; the check itself searches them
        // all.
        EXPECT_TRUE(logHas(c.line)) << c.what << ": " << (logLines().empty() ? "" : logLines().back());
    }
    // A script's initialiser fails with the bridge's error; open answers null.
    EXPECT_EQ(outcome(makeInto("PAVOSound", "s", {"\"Notes\""})), "!Unable to initialize object of type PAVOSound.");
    EXPECT_FALSE(PAVOSound::open(NSString::fromUTF8(outside.string()).get()));
}

TEST_F(Media, ARemoteSoundThatCannotLoadTellsItsDelegateAndKeepsRemoteRules) {
    // A closed loopback port: the fetch fails on its queue, the error reaches the delegate.
    Ref<NSObject> made = PAVOSound::alloc()->initWithString("http://127.0.0.1:9/none.wav"_ns.get());
    auto *sound = dynamic_cast<PAVOSound *>(made.get());
    // The pointer is tested first, so isRemote is not called on a failed cast.
    ASSERT_TRUE(sound && sound->isRemote());
    Ref<SoundWatcher> watcher = SoundWatcher::alloc();
    watcher->init();
    // Set before play, so that the error cannot arrive unheard. The local reference keeps the
    // watcher alive to the end of the test, whether or not the sound holds on to its delegate.
    sound->setDelegate(watcher.get());
    EXPECT_EQ(sound->numberOfChannels(), 0u);
    // Before anything has loaded the length is unknown. It is given as NaN, so a comparison with
    // it is false and it must be tested with isnan.
    EXPECT_TRUE(std::isnan(sound->duration()));
    // Pan and volume cannot be changed on a remote sound. The setters do nothing, and the defaults
    // of 0 and 1 are read back.
    sound->setPan(0.7f);
    sound->setVolume(0.2f);
    EXPECT_EQ(sound->pan(), 0.0f);
    EXPECT_EQ(sound->volume(), 1.0f);
    // The position is rounded, not cut: 12.7 becomes 13.
    sound->setCurrentTime(12.7);
    EXPECT_EQ(sound->currentTime(), 13.0) << "whole seconds";
    EXPECT_TRUE(sound->play());
    EXPECT_TRUE(sound->isPlaying()) << "its rate is above 0 while it loads";
    // The fetch fails in real time on another queue, so the loop runs until the delegate is called
    // and does not count on a fixed advance.
    pavo::dispatch::RunLoop::main().runUntil([&] { return !watcher->heard.empty(); });
    // Exactly one call. A failed load must not also report that playing finished.
    EXPECT_EQ(watcher->heard, (std::vector<std::string>{"decodeError"}));
    EXPECT_FALSE(sound->isPlaying());
    EXPECT_FALSE(sound->lastError().empty());
}

// ---- recordings ----

TEST_F(Media, ARecordingOfTheSimulatedMicrophoneIsAACThatFFprobeReads) {
    ASSERT_EQ(outcome(makeInto("Rec", "r", {})), "Instance:Rec");
    // A borrowed pointer: the script global r keeps the recorder alive.
    auto *rec = native<PAVOAudioRecorder>("r").get();
    rec->updateMeters();
    EXPECT_EQ(rec->peakPowerForChannel(0), 0.0f) << "no meters before a recording";
    // The arguments are the start and the length in seconds. A start of 0 begins at once.
    EXPECT_EQ(call("G:r", "recordAtTime", {"0.0", "2.0"}), "Null:null");
    advance(1.0);
    EXPECT_EQ(call("G:r", ".isRecording", {}), "Bool:true");
    // The powers are read from the last update, so the meters are brought up to date before each
    // reading.
    rec->updateMeters();
    // The generated tone: -20 dBFS peak, 3 dB less on average.
    EXPECT_NEAR(rec->peakPowerForChannel(0), -20, 0.2);
    EXPECT_NEAR(rec->averagePowerForChannel(1), -23, 0.2);
    // A block of full-scale samples from the hub's microphone is heard next.
    pavo::hub::Sample block;
    // 4410 samples at 44100 Hz are 0.1 s of sound.
    block.channel = "microphone";
    block.numbers["rate"] = 44100;
    for (int i = 0; i < 4410; ++i) {
        // Swings between the two extremes, so the peak is at full scale, 0 dB. The samples are 16
        // bits with the low byte first: 32767 is 0x7FFF and goes in as FF 7F, -32767 as 01 80.
        int16_t v = i % 2 ? 32767 : -32767;
        block.bytes.push_back(uint8_t(v & 0xFF));
        block.bytes.push_back(uint8_t((v >> 8) & 0xFF));
    }
    pavo::hub::deviceHub().deliver(block);
    // Twice the length of the block, so all of it has been taken in when the meters are read.
    advance(0.2);
    rec->updateMeters();
    EXPECT_NEAR(rec->peakPowerForChannel(0), 0, 0.1);
    // 1.0 + 0.2 + 0.85 = 2.05 s, just past the 2 s asked for, so the recording has ended by itself
    // without a call to stop.
    advance(0.85);
    EXPECT_EQ(logged(), "List:[DidFinishRecording,true]");
    EXPECT_EQ(call("G:r", ".isRecording", {}), "Bool:false");
    std::string path = rec->filePath()->utf8();
    // The recorder chose the name and the folder itself, since the script gave none.
    EXPECT_EQ(fs::path(path).extension(), ".m4a");
    EXPECT_EQ(fs::path(path).parent_path(),
              fs::path(PAVOFileManager::URLForDirectory_project(306, project.get())->path()->utf8()));
    auto seen = probe(path);
    EXPECT_EQ(seen["codec_name"], "aac");
    EXPECT_EQ(seen["sample_rate"], "44100");
    EXPECT_EQ(seen["channels"], "2");
    // The whole path is checked here: 2 s on the virtual clock must become 2 s of encoded sound,
    // however little real time has passed.
    EXPECT_NEAR(std::atof(seen["duration"].c_str()), 2.0, 0.05) << seen["duration"];
    EXPECT_NEAR(rec->seconds(), 2.0, 0.05);
    ASSERT_TRUE(rec->data());
    EXPECT_GT(rec->data()->length(), 1000u);
}

TEST_F(Media, SettingsAreFixedWhenTheRecorderIsMadeAndRenewedByDeleting) {
    Ref<PAVOAudioRecorder> keep = PAVOAudioRecorder::alloc();
    keep->init();
    PAVOAudioRecorder *rec = keep.get();
    // Zero stands for no choice. After the recording has begun, the settings read 44100 Hz and 2
    // channels.
    rec->setSampleRate(0);
    rec->setChannels(0);
    // Time 0 starts at once, and 0.6 s then covers the 0.5 s of recording with some to spare.
    ASSERT_TRUE(rec->beginRecordingAtTime_forDuration(0, 0.5));
    EXPECT_EQ(rec->sampleRate(), 44100.0f);
    EXPECT_EQ(rec->channels(), 2);
    advance(0.6);
    std::string first = rec->filePath()->utf8();
    // Changed settings wait for a new recorder: the same file, the old rate.
    rec->setSampleRate(22050);
    rec->setChannels(1);
    ASSERT_TRUE(rec->beginRecordingAtTime_forDuration(0, 0.5));
    advance(0.6);
    EXPECT_EQ(rec->filePath()->utf8(), first);
    EXPECT_EQ(probe(first)["sample_rate"], "44100");
    // Deleting removes the file and forgets its path. It also drops the old recorder, so the next
    // recording takes the new settings and a new file name.
    rec->deleteRecording();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(rec->filePath());
    ASSERT_TRUE(rec->beginRecordingAtTime_forDuration(0, 0.5));
    advance(0.6);
    std::string second = rec->filePath()->utf8();
    EXPECT_NE(second, first);
    auto seen = probe(second);
    EXPECT_EQ(seen["sample_rate"], "22050");
    EXPECT_EQ(seen["channels"], "1");
    // The tone the device was told to hear before the recording began.
    rec->deleteRecording();
    std::string error;
    // The tone is given to the hub as a text command. Its level is the peak in dB, so the meter
    // below should read the same -6.
    ASSERT_TRUE(pavo::hub::deviceHub().command("sample microphone tone=880 level=-6", error)) << error;
    ASSERT_TRUE(rec->beginRecordingAtTime_forDuration(0, 0.5));
    // Inside the recording of 0.5 s, so the meter reads a live signal.
    advance(0.3);
    rec->updateMeters();
    EXPECT_NEAR(rec->peakPowerForChannel(0), -6, 0.2);
    advance(0.3);
    // Recording from a later device time starts then.
    rec->deleteRecording();
    ASSERT_TRUE(rec->beginRecordingAtTime_forDuration(rec->deviceCurrentTime() + 1, 0.5));
    // The recording is due to run from 1.0 to 1.5 s after the call. The three checks fall at 0.5
    // (waiting), 1.1 (running) and 1.6 (over).
    advance(0.5);
    EXPECT_FALSE(rec->isRecording());
    advance(0.6);
    EXPECT_TRUE(rec->isRecording());
    advance(0.5);
    EXPECT_FALSE(rec->isRecording());
    // The file holds 0.5 s and not 1.5: the wait before the start is not recorded.
    EXPECT_NEAR(std::atof(probe(rec->filePath()->utf8())["duration"].c_str()), 0.5, 0.05);
}

TEST_F(Media, ARefusedMicrophoneRecordsNothingAndMovesStayInsideTheApp) {
    // Set before the first recording, since that is when the permission is asked for.
    pavo::hub::deviceHub().setPermissionAnswer("microphone", "deny");
    ASSERT_EQ(outcome(makeInto("Rec", "r", {})), "Instance:Rec");
    call("G:r", "recordAtTime", {"0.0", "1.0"});
    // Longer than the recording asked for, so a recording that ran in spite of the refusal would
    // have logged its end by now.
    advance(1.5);
    EXPECT_EQ(logged(), "List:[DeniedAuthorization]");
    EXPECT_EQ(call("G:r", ".isRecording", {}), "Bool:false");
    EXPECT_EQ(call("G:r", ".filePath", {}), "Null:null");
    // Allowed in the settings afterwards: a recording, moved into the documents.
    pavo::hub::deviceHub().setPermissionStatus("microphone", "authorized");
    call("G:r", "recordAtTime", {"0.0", "0.5"});
    advance(0.6);
    // A bare name is resolved in the documents folder, as the probe of the moved file confirms.
    EXPECT_EQ(call("G:r", "copyToFile", {"\"take.m4a\""}), "Bool:true");
    EXPECT_EQ(probe(documents() + "/take.m4a")["codec_name"], "aac");
    EXPECT_EQ(call("G:r", ".filePath", {}), "Null:null") << "moved away";
    // Outside the app's folders, or over a file, the move fails and the take is gone all the same.
    for (const std::string target : {"/tmp/pavo-media-take.m4a", "take.m4a", "../../elsewhere.m4a"}) {
        // A new recording for each target, because a failed move leaves no file to try again with.
        call("G:r", "recordAtTime", {"0.0", "0.3"});
        advance(0.4);
        EXPECT_EQ(call("G:r", "copyToFile", {"\"" + target + "\""}), "Bool:false") << target;
        EXPECT_EQ(call("G:r", ".filePath", {}), "Null:null") << target;
    }
    // The refusal must also leave nothing behind at the target.
    EXPECT_FALSE(fs::exists("/tmp/pavo-media-take.m4a"));
}

// ---- movies ----

class Movies : public Media {
  protected:
    Ref<UIWindow> window;
    // Borrowed from the script global p, and null until startPlayer has succeeded.
    PAVOMoviePlayer *player = nullptr;

    // Its ASSERTs leave only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Without
    // that a test would go on with a null player.
    void startPlayer() {
        ASSERT_EQ(outcome(makeInto("Player", "p", {})), "Instance:Player");
        player = native<PAVOMoviePlayer>("p").get();
        ASSERT_TRUE(player);
        window = UIWindow::alloc();
        window->initWithFrame({{0, 0}, {375, 667}});
        window->addSubview(player);
    }
    void TearDown() override {
        // The player leaves the window before the base takes down the project and its scripts. It
        // is null if startPlayer failed, and TearDown runs in that case too.
        if (player) player->removeFromSuperview();
        window = nullptr;
        Media::TearDown();
    }
    CGImageRef shot(const std::string &name) {
        // Drawn at scale 2, so pixel positions in the image are twice the view's points: the 375 ×
        // 200 view gives 750 × 400 pixels. The picture is also written out, so a failed comparison
        // can be looked at.
        CGImageRef image = pavo::test::renderView(player, 2);
        pavo::test::writePNG(image, pavo::test::renderOutputDir() / "media" / (name + ".png"));
        return image;
    }
};

TEST_F(Movies, TheDecoderGivesThePictureDueAtEachTimeForwardAndBack) {
    pavo::media::MovieDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open((media / "clip.mp4").string(), error)) << error;
    EXPECT_EQ(decoder.width(), 160);
    // 10 frames a second, as the clip was made.
    EXPECT_NEAR(decoder.frameInterval(), 0.1, 1e-6);
    struct Case {
        double at;
        int r, g, b;
    };
    // Forward, then back (a seek), then forward again.
    const Case cases[] = {{0, 255, 0, 0},    {0.25, 255, 0, 0}, {0.75, 0, 255, 0}, {1.25, 0, 0, 255},
                          {0.45, 255, 0, 0}, {0.55, 0, 255, 0}, {1.49, 0, 0, 255}, {9, 0, 0, 255}};
    // 0.45 and 0.55 lie on the two sides of the change from red to green at 0.5, and the first of
    // them comes after 1.25, which forces the step back. 9 s is far beyond the end and gives the
    // last picture, not a failure.
    for (const Case &c : cases) {
        std::vector<uint8_t> px;
        // The decoder scales to the size asked for, so the 160 × 90 frame arrives as 16 × 9 pixels
        // of 4 bytes.
        ASSERT_TRUE(decoder.frameAt(c.at, 16, 9, px)) << c.at;
        const uint8_t *mid = &px[(4 * 16 + 8) * 4]; // B, G, R, X
        // The wide tolerance is for lossy video coding, which shifts pure colours; the three
        // colours are still far apart.
        EXPECT_NEAR(mid[2], c.r, 40) << c.at;
        EXPECT_NEAR(mid[1], c.g, 40) << c.at;
        EXPECT_NEAR(mid[0], c.b, 40) << c.at;
    }
}

TEST_F(Movies, AMovieAssetPlaysItsFramesOnTheClockWithTheEventsInOrder) {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    // The size the player gives itself, since the script made it without a frame.
    EXPECT_EQ(player->frame().size.width, 375);
    EXPECT_EQ(player->frame().size.height, 200);
    player->setValue_forUndefinedKey(NSNumber::numberWithUnsignedInt(package.id("clip")).get(),
                                     "contentURLObjectID"_ns.get());
    // All five events come from setting the content, before the clock has moved. Play was not
    // called either: the last event is the automatic start.
    EXPECT_EQ(logged(), "List:[NowPlayingMovieDidChange,MediaTypesAvailable,DurationAvailable,LoadStateDidChange,"
                        "PlaybackStateDidChange]");
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_NEAR(player->duration(), 1.5, 0.05);
    EXPECT_EQ(player->naturalSize().width, 160);
    ASSERT_TRUE(player->movie());
    // The movie's path is a file URL, not a bare path.
    EXPECT_EQ(player->movie()->path()->utf8().rfind("file://", 0), 0u);
    // The picture fits the 375 × 200 view: 355.6 × 200, with black bars at the sides.
    struct Moment {
        double at;
        pavo::test::RGBA8 colour;
        const char *name;
    };
    const Moment moments[] = {{0.25, {255, 0, 0, 255}, "red"},
                              {0.5, {0, 255, 0, 255}, "green"},
                              {0.5, {0, 0, 255, 255}, "blue"}};
    // The steps add up to 0.25, 0.75 and 1.25 s, the middle of each colour, so a picture one frame
    // early or late still has the right one.
    for (const Moment &m : moments) {
        advance(m.at);
        CGImageRef image = shot(m.name);
        ASSERT_TRUE(image);
        // The image is 750 × 400 pixels and the picture about 711 wide, which leaves bars of about
        // 19 pixels. x = 375 is the middle, x = 60 is inside the picture near its corner, and x =
        // 8 is in the left bar.
        EXPECT_TRUE(pavo::test::pixelNear(image, 375, 200, m.colour, 40)) << m.name;
        EXPECT_TRUE(pavo::test::pixelNear(image, 60, 30, m.colour, 40)) << m.name;
        EXPECT_TRUE(pavo::test::pixelNear(image, 8, 200, {0, 0, 0, 255}, 3)) << m.name << ": the bar";
    }
    // 1.25 + 0.3 = 1.55 s goes past the end. The state changes first, then the finish is reported.
    advance(0.3);
    EXPECT_EQ(logged(), "List:[NowPlayingMovieDidChange,MediaTypesAvailable,DurationAvailable,LoadStateDidChange,"
                        "PlaybackStateDidChange,PlaybackStateDidChange,PlaybackDidFinish]");
    // The movie stays at its end, unlike a sound, which goes back to 0.
    EXPECT_NEAR(player->currentPlaybackTime(), 1.5, 0.05);
    // Setting the asset ID to null clears the movie and the content.
    player->setValue_forUndefinedKey(NSNull::null(), "contentURLObjectID"_ns.get());
    EXPECT_FALSE(player->movie());
    EXPECT_FALSE(player->contentURL());
}

TEST_F(Movies, ContentKeysPathsAndPlaybackControls) {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    fs::copy_file(media / "clip.mp4", fs::path(documents()) / "clip.mp4");
    // Has to come before the content, because setting the content is what starts playback.
    player->setValue_forUndefinedKey(NSNumber::numberWithBool(NO).get(), "shouldAutoplayInitialValue"_ns.get());
    player->setValue_forUndefinedKey(NSNumber::numberWithUnsignedInt(package.id("clip")).get(),
                                     "contentURLObjectID"_ns.get());
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped) << "no autoplay";
    // A path after the ID clears the ID.
    std::string file = documents() + "/clip.mp4";
    player->setValue_forUndefinedKey(NSString::fromUTF8(file).get(), "contentURLPathObject"_ns.get());
    // The ID and the path are two ways to name the same content, so only the one set last may be
    // in force.
    EXPECT_FALSE(player->valueForUndefinedKey("contentURLObjectID"_ns.get()));
    EXPECT_EQ(player->contentPath()->utf8(), "file://" + file);
    player->play();
    // Less than half of the 1.5 s movie, so it must still be playing when autoplay is turned off
    // below.
    advance(0.7);
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStatePlaying);
    // Each start of playback is in the access log, with its place.
    Ref<NSArray> accessed = player->accessLog();
    ASSERT_TRUE(accessed);
    // One entry, although content was set twice: loading alone does not count as an access.
    ASSERT_EQ(accessed->count(), 1u);
    auto *entry = dynamic_cast<NSDictionary *>(accessed->objectAtIndex(0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(dynamic_cast<NSString *>(entry->objectForKey("URI"_ns.get()))->utf8(), "file://" + file);
    EXPECT_TRUE(player->backgroundView());
    EXPECT_FALSE(player->timedMetadata());
    // Autoplay turned off while playing stops and rewinds.
    player->setValue_forUndefinedKey(NSNumber::numberWithBool(NO).get(), "shouldAutoplayInitialValue"_ns.get());
    EXPECT_EQ(player->playbackState(), MPMoviePlaybackStateStopped);
    EXPECT_EQ(player->currentPlaybackTime(), 0);
    // Fullscreen: the notice after, none before.
    player->setFullscreen_animated(YES, NO);
    // Without animation both changes are complete on return, so the two notices can be checked
    // without moving the clock.
    player->setFullscreen_animated(NO, NO);
    const std::string tail = ",PlaybackStateDidChange,DidEnterFullscreen,DidExitFromFullscreen]";
    // Only the end of the log is compared. The PlaybackStateDidChange in it comes from the stop
    // above and shows that no other event came between it and the fullscreen notices.
    EXPECT_EQ(logged().substr(logged().size() - tail.size()), tail) << logged();
    // A movie value tells its class and its URL.
    Ref<PAVOMovie> movie = PAVOMovie::alloc()->initWithPath(NSString::fromUTF8(file).get());
    EXPECT_EQ(movie->description()->utf8(), "<PAVOMovie: file://" + file + ">");
    // Files outside the app's folders are no content.
    player->setContentPath(NSString::fromUTF8((media / "clip.mp4").string()).get());
    EXPECT_FALSE(player->contentURL());
    EXPECT_TRUE(logHas("PAVOMoviePlayer: " + (media / "clip.mp4").string() + " is not inside the app's folders"));
}

TEST_F(Movies, AFileThatIsNoMovieFinishesWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    // Placed in the documents folder, so that the file passes the check of its location and fails
    // on its content.
    std::ofstream(fs::path(documents()) / "bad.mp4") << "this is text, not a movie";
    player->setContentPath(NSString::fromUTF8(documents() + "/bad.mp4").get());
    // The finish comes straight after the new content. No duration, media types or load state are
    // reported for a file that did not open.
    EXPECT_EQ(logged(), "List:[NowPlayingMovieDidChange,PlaybackDidFinish]");
    Ref<NSArray> errors = player->errorLog();
    ASSERT_TRUE(errors);
    auto *first = dynamic_cast<NSString *>(errors->objectAtIndex(0));
    ASSERT_TRUE(first);
    EXPECT_NE(first->utf8().find("not a movie that can be read"), std::string::npos) << first->utf8();
    // Zero means that no load state was reached, in line with the missing LoadStateDidChange.
    EXPECT_EQ(player->loadState(), 0u);
}

} // namespace media_test

/*
 * Drives Dictation through a scripted speech service and checks the reports it sends back as
 * "kind:text". A start asks for two permissions, listens, and ends in a transcript, a cancellation
 * or an error. The token given to start and stop tells the windows apart. Tests queue the
 * permission answers beforehand and wait on the report channel, so the steps stay in order without
 * sleeping.
 */
#include "app/shell/dictation.h"

#include <gmock/gmock.h>

#include "base/channel.h"
#include "tests/support/test_clock.h"

namespace pelko::shell {
namespace {

using platform::SpeechFailure;

/// Answers the permission prompts as the test says, and hears `spoken` once the audio ends.
class ScriptedSpeech : public platform::Speech {
public:
    Channel<bool> permissions;
    std::optional<SpeechFailure> failure;
    std::optional<std::string> spoken;

    // Both prompts take their answers from one queue, recognition first, and block while it is
    // empty.
    bool authorise_recognition() override { return *permissions.receive(); }
    bool authorise_microphone() override { return *permissions.receive(); }

    Result<std::unique_ptr<platform::Recognition>, SpeechFailure> listen(
        std::span<const std::string_view>) override {
        if (failure) return std::unexpected(*failure);
        return std::make_unique<Hearing>(spoken);
    }

private:
    struct Hearing : platform::Recognition {
        explicit Hearing(std::optional<std::string> heard) : words(std::move(heard)) {}
        void end_audio() override {
            // Without words nothing is sent, so transcript() goes on waiting as a slow recogniser
            // would.
            if (words) result.send(*words);
        }
        std::optional<std::string> transcript() override { return result.receive(); }

        std::optional<std::string> words;
        Channel<std::string> result;
    };
};

class DictationTest : public testing::Test {
protected:
    void start(uint32_t token, std::initializer_list<bool> answers = {true, true}) {
        // Queued before the start, so the prompts find them; an empty list leaves a prompt open.
        for (bool answer : answers) speech.permissions.send(answer);
        dictation.start(token, [this](std::string_view kind, std::string_view text) {
            reports.send(fmt::format("{}:{}", kind, text));
        });
    }

    std::string next() { return *reports.receive(); }

    test::TestClock clock;
    ScriptedSpeech speech;
    Channel<std::string> reports;
    // Declared last and so destroyed first, while the speech and the channel it uses still exist.
    Dictation dictation{&speech};
};

TEST_F(DictationTest, OneWindowDictatesUndisturbedByAnother) {
    speech.spoken = "ship it";
    start(1);
    EXPECT_EQ(next(), "listening:");
    // Needs no answers, since it is refused before any prompt.
    start(2, {});
    EXPECT_EQ(next(), "error:Finish dictating in the other window first.");
    dictation.stop(2, true);
    dictation.stop(1, false);
    EXPECT_EQ(next(), "text:ship it");
}

TEST_F(DictationTest, StoppingBeforeOrAfterListeningCancels) {
    start(1);
    next();
    // The first stop ends the audio, but no words are scripted, so the second one cancels the wait
    // for them.
    dictation.stop(1, false);
    dictation.stop(1, false);
    EXPECT_EQ(next(), "cancelled:");

    start(2, {});
    EXPECT_TRUE(dictation.is_requesting_permission());
    dictation.stop(2, false);
    EXPECT_EQ(next(), "cancelled:");
    EXPECT_FALSE(dictation.is_requesting_permission());
}

TEST_F(DictationTest, EveryFailureEndsItWithItsSentence) {
    start(1, {false});
    EXPECT_EQ(next(), "error:Allow Speech Recognition for Pelko in System Settings.");
    start(2, {true, false});
    EXPECT_EQ(next(), "error:Allow microphone access for Pelko in System Settings.");

    start(3);
    next();
    clock.advance(60s);
    EXPECT_EQ(next(), "error:Dictation timed out. Try a shorter reply.");

    // An empty transcript counts as a failure, not as an empty reply.
    speech.spoken = "";
    start(4);
    next();
    dictation.stop(4, false);
    EXPECT_EQ(next(), "error:Couldn’t transcribe that. Try again.");

    speech.failure = SpeechFailure::NoMicrophone;
    // Listening itself fails here, so no "listening:" report comes before the error.
    start(5);
    EXPECT_EQ(next(), "error:Connect a microphone and try again.");
}

}  // namespace
}  // namespace pelko::shell

/*
 * Pins down the JSON form of payloads, requests, results and computer commands, and how far
 * reading them bends for other devices. Samples are short sketches that `json_text` turns into
 * JSON; they are read into a variant and written back, and the text or the error message is
 * compared. Payloads mostly go through `received`, which imitates arrival in an envelope,
 * normalizing included, while computer commands are read straight from text. The last tests cover
 * what is built in answer: refusals, the matching of results to requests, and the padding of link
 * previews.
 */
#include "remote/wire/payload.h"

#include <gmock/gmock.h>

#include <span>

#include "base/text.h"
#include "remote/wire/computer_command.h"
#include "tests/remote/wire/samples.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

using namespace wire;

// Replaces the names of shared records in a sample by the records themselves. This happens before
// `json_text`, so records can be written as sketches too. The records are taken in order over the
// growing text, so one may contain the name of a later record, but the name of an earlier one
// would stay as it is.
std::string sample_text(std::string_view sample) {
    std::string text(sample);
    for (const auto& [name, record] : sample_records) text = text::replace_all(text, name, record);
    return json_text(text);
}

template <class T>
T read_sample(std::string_view sample) {
    return must(json::from_text<T>(sample_text(sample)));
}

/// Every alternative has a sample, which is written back byte for byte. Its position among the
/// alternatives in place of its name is refused, from any source.
template <class Variant>
void expect_alternatives(std::span<const std::string_view> samples) {
    // Fails as soon as an alternative is added to the variant without a sample. It has to be an
    // assertion, because the loop below proves nothing about alternatives that have no sample.
    ASSERT_EQ(samples.size(), std::variant_size_v<typename Variant::variant>);
    for (size_t position = 0; position < samples.size(); ++position) {
        const auto text = sample_text(samples[position]);
        EXPECT_EQ(rewritten<Variant>(text), text);

        auto numbered = must(json::parse(text));
        // Overwrites the first member, so a sample has to begin with its tag. With the tag
        // elsewhere, some other member would get the number and the expected error would not come.
        numbered.as_object()->begin()->value = position;
        for (const auto source :
             {json::Source::Parsed, json::Source::Buffered, json::Source::Arguments}) {
            EXPECT_THAT(error_of(json::from_value<Variant>(numbered, source)),
                        testing::HasSubstr(fmt::format("invalid type: integer `{}`", position)))
                << text;
        }
    }
}

/// What a payload is taken for when it arrives in an envelope, or why it is not.
std::string received(std::string_view payload) {
    // Parsing has to succeed here, so a fault such as a repeated member is reported by
    // `from_value` and not by the parser. Text that `asking` has already converted passes through
    // `json_text` a second time, which is harmless because no single quotes are left in it.
    auto inner = must(json::parse(json_text("{'payload':" + std::string(payload) + "}")));
    normalize_inner_payload(inner);
    const auto read = json::from_value<Payload>(inner["payload"], json::Source::Buffered);
    // Returns the error in place of the text, so one comparison serves accepted and refused
    // payloads alike.
    return read ? json::to_text(*read) : read.error().message;
}

// Wraps a request body in a payload with the fixed id `r`, which the refusal test later expects to
// find in the reply.
std::string asking(const std::string& body) {
    return json_text("{'type':'request','id':'r','machineId':'m','body':" + body + "}");
}

TEST(Wire, EveryAlternativeHasOneExactForm) {
    expect_alternatives<Payload>(sample_payloads);
    expect_alternatives<RpcRequest>(sample_requests);
    expect_alternatives<RpcResult>(sample_results);
    expect_canonical<ComputerCommand>({
        "{'op':'rpc','request':{'method':'deck'}}",
        "{'op':'answer','revision':'','answer':{'cardId':'c','action':'skip'}}",
        "{'op':'undo','cardId':'c'}",
    });
}

TEST(Wire, LeavesOutWhatIsNotSet) {
    // Only members without a value are left out. False, zero, an empty string and an empty list
    // are values and are written, as in `'ok':false` or `'found':[]`.
    expect_canonical<Payload>({
        "{'type':'hello','name':'n'}",
        "{'type':'ack','of':'e','applied':true}",
        "{'type':'reply','id':'i','of':'r','ok':false}",
        "{'type':'routines','machineId':'m','routines':[],'found':[]}",
        "{'type':'watch_thread','machineId':'m'}",
    });
    // `set_archived` differs from the rest: its `expectedCard` and `undoId` are written as null
    // when they are not set.
    expect_canonical<RpcRequest>({
        "{'method':'thread_page','sessionId':'s'}",
        "{'method':'search_sessions','query':''}",
        "{'method':'machine_info'}",
        "{'method':'preview_start','url':'u'}",
        "{'method':'set_archived','sessionId':'s','archived':true,'expectedCard':null,"
        "'undoId':null}",
    });
    expect_canonical<RpcResult>({
        "{'kind':'search_sessions','sessions':[],'membership':''}",
        "{'kind':'link_preview','thumbnail':false}",
        "{'kind':'file_fetch','fileId':'f','name':'n','mime':'m','version':'v','plainSize':0}",
    });
}

TEST(Payload, OfANewerDeviceIsStillRead) {
    // Names of types are case-sensitive, so `Hello` is not `hello` but a type this side does not
    // know. It is kept under `kind` instead of failing, and an `unknown` payload without a kind
    // gets an empty one.
    EXPECT_EQ(received("{'type':'Hello','name':'n'}"),
              json_text("{'type':'unknown','kind':'Hello'}"));
    EXPECT_EQ(received("{'type':'unknown'}"), json_text("{'type':'unknown','kind':''}"));
    // An unknown method becomes `unsupported` with the method as its name. The `name` that came
    // with the request, here the number 5, gives way to it and causes no type error.
    EXPECT_EQ(received(asking("{'method':'teleport','name':5}")),
              asking("{'method':'unsupported','name':'teleport'}"));
    // The tag may stand last, an unknown member is dropped, and null for an optional member counts
    // as not set.
    EXPECT_EQ(received("{'later':[1],'name':'n','type':'hello','appVersion':null}"),
              json_text("{'type':'hello','name':'n'}"));
}

TEST(Payload, ThatIsMalformedIsRefused) {
    // Leaves the object open for an `action`. A type or method that is unknown there is an error,
    // although the same thing in the outer payload is read as `unknown` or `unsupported`.
    const std::string wrapper = "{'type':'computer_action','deckReply':'r','action':";
    const JsonCase cases[] = {
        {"{'name':'n'}", "missing field `type`"},
        {"{'type':'hello','type':'hello','name':'n'}", "duplicate field `type`"},
        {"{'type':'undo','machineId':'a','machineId':'b'}", "duplicate field `machineId`"},
        {"{'type':'hello','name':'n','featureLevel':-1}", "invalid value: integer `-1`"},
        {"{'type':'machine_info','archive':null}", "invalid type: null, expected a boolean"},
        {wrapper + "{'type':'later'}}", "unknown variant `later`"},
        {wrapper + asking("{'method':'later'}") + "}", "unknown variant `later`"},
        {wrapper + "null}", "invalid type: null"},
        {asking("{}"), "missing field `method`"},
        {asking("{'method':'machine_info','versionedModels':null}"), "invalid type: null"},
        {"{'type':'reply','id':'i','of':'r','ok':true,'result':{'kind':4,'ok':true}}",
         "invalid type: integer `4`, expected variant identifier"},
        {"{'type':'deck_snapshot','deck':[{'id':'c','kind':0}]}",
         "invalid type: integer `0`, expected string or map"},
    };
    for (const auto& [given, error] : cases) {
        EXPECT_THAT(received(given), testing::StartsWith(error)) << given;
    }
}

TEST(ComputerCommand, IsReadWhereverItsTagStandsAndRefusedWithTheReason) {
    // Reads the text directly, without the normalizing that `received` does, so an unknown `op` is
    // refused and not kept.
    const auto read = [](std::string_view given) {
        const auto command = json::from_text<ComputerCommand>(json_text(given));
        return command ? json::to_text(*command) : command.error().message;
    };
    EXPECT_EQ(read("{'cardId':'c','op':'undo','later':true}"),
              json_text("{'op':'undo','cardId':'c'}"));
    // Ends after a comma inside the inner object, so each use adds its last members and closes
    // both objects with `}}`.
    const std::string answer = "{'op':'answer','revision':'r','answer':{'cardId':'c','action':'a',";
    // Times are written back in UTC: 11:30 at two hours ahead becomes 09:30 with a `Z`. `returnAt`
    // also moves to the front of the answer, because members are written in a fixed order.
    EXPECT_EQ(read(answer + "'returnAt':'2026-03-01T11:30:00+02:00'}}"),
              json_text("{'op':'answer','revision':'r','answer':{'returnAt':'2026-03-01T09:30:00Z',"
                        "'cardId':'c','action':'a'}}"));
    EXPECT_EQ(read(answer + "'returnAt':null,'optionIds':null}}"),
              json_text("{'op':'answer','revision':'r','answer':{'cardId':'c','action':'a'}}"));
    const JsonCase refused[] = {
        {"{'op':'undo'}", "missing field `cardId`"},
        {"{'cardId':'c'}", "missing field `op`"},
        {"{'op':'redo','cardId':'c'}",
         "unknown variant `redo`, expected one of `rpc`, `answer`, `undo`"},
        {"{'op':'undo','op':'undo','cardId':'c'}", "duplicate field `op`"},
        {"{'op':'undo','cardId':7}", "invalid type: integer `7`"},
        {answer + "'returnAt':'tomorrow'}}", "invalid"},
    };
    for (const auto& [given, error] : refused) {
        EXPECT_THAT(read(given), testing::HasSubstr(error)) << given;
    }
}

TEST(Payload, ReadsTheSmallRecordsOfAResultStrictly) {
    const auto replying = [](const std::string& result) {
        return json_text("{'type':'reply','id':'i','of':'r','ok':true,'result':" + result + "}");
    };
    const auto fetched = [&](const std::string& blob) {
        return replying(
            "{'kind':'file_fetch','fileId':'f','name':'n','mime':'m','version':'v',"
            "'plainSize':9,'blob':{" +
            blob + "}}");
    };
    // Lacks `expiresAt`, so that each case can add its own value, and the case that adds none
    // shows that the member is required.
    const std::string blob =
        "'blobId':'b','key':'k','noncePrefix':'p','chunkSize':1,"
        "'cipherSize':2,'cipherSha256':'h'";
    const auto listing = [&](const std::string& members) {
        return replying("{'kind':'list_folders','listing':{'path':'/p','name':'p'," + members +
                        "}}");
    };
    // The numbers sit on the edges of their types. 18446744073709551615 is the largest u64 and has
    // to come back digit for digit, which a detour through a double would spoil; 4294967296 is one
    // more than a u32 holds. An accepted case expects its whole text back, a refused one the start
    // of its message.
    const JsonCase cases[] = {
        {replying("{'kind':'completions','items':[{'name':'n','description':null}]}"),
         replying("{'kind':'completions','items':[{'name':'n'}]}")},
        {replying("{'kind':'completions','items':{'name':'n'}}"),
         "invalid type: map, expected a sequence"},
        {listing("'folders':[],'truncated':false"), listing("'folders':[],'truncated':false")},
        {listing("'folders':[],'truncated':0"), "invalid type: integer `0`, expected a boolean"},
        {listing("'folders':null,'truncated':false"), "invalid type: null, expected a sequence"},
        {fetched(blob + ",'expiresAt':18446744073709551615"),
         fetched(blob + ",'expiresAt':18446744073709551615")},
        {fetched(text::replace_all(blob, "'chunkSize':1", "'chunkSize':4294967296") +
                 ",'expiresAt':3"),
         "invalid value: integer `4294967296`, expected u32"},
        {fetched(blob + ",'expiresAt':-1"), "invalid value: integer `-1`, expected u64"},
        {fetched(blob + ",'expiresAt':1.5"), "invalid type: floating point `1.5`, expected u64"},
        {fetched(blob), "missing field `expiresAt`"},
        {fetched(blob + ",'expiresAt':3,'blobId':'c'"), "duplicate field `blobId`"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_THAT(received(given), testing::StartsWith(expected)) << given;
    }
}

/// A payload, a request and what they carry are objects that name their kind: a number in its
/// place, or an array of the members in their order, is refused and carries nothing out.
TEST(Payload, IsReadByTheNamesOfItsKindsAlone) {
    // Covers tags at several depths, from the payload down to the schedule of a routine. In the
    // `deck` case the tag is repeated as a number, and the error is about the number and not about
    // the repetition.
    const JsonCase cases[] = {
        {"{'type':0,'name':'n'}", "invalid type: integer `0`, expected variant identifier"},
        {"['hello','n']", "invalid type: sequence, expected internally tagged enum Payload"},
        {asking("{'method':3,'sessionId':'s','text':'hi'}"),
         "invalid type: integer `3`, expected variant identifier"},
        {asking("['stop_session','s']"),
         "invalid type: sequence, expected internally tagged enum RpcRequest"},
        {asking("{'method':'deck','sessionId':'s','method':5}"),
         "invalid type: integer `5`, expected variant identifier"},
        {asking("{'method':'follow_up','sessionId':'s','action':['resume']}"),
         "invalid type: sequence, expected internally tagged enum FollowUpAction"},
        {asking("{'method':'edit_project','edit':{'action':2,'id':'g'}}"),
         "invalid type: integer `2`, expected variant identifier"},
        {asking("{'method':'create_routine','input':{'name':'n','prompt':'p','agent':'claude',"
                "'schedule':{'every':2,'kind':3}}}"),
         "invalid type: integer `3`, expected variant identifier"},
        {"{'type':'reply','id':'i','of':'r','ok':true,'result':['send_message',true]}",
         "invalid type: sequence, expected internally tagged enum RpcResult"},
        {"{'type':'routines','machineId':'m','found':[],'routines':[{'id':'r','name':'n',"
         "'prompt':'p','agent':'claude','folder':'/f','schedule':[0,'09:00'],'enabled':true,"
         "'brief':false,'recap':false,'createdAt':'c'}]}",
         "invalid type: sequence, expected internally tagged enum Schedule"},
    };
    for (const auto& [given, error] : cases) {
        // Compares whole messages and not just their start, so a message that went on to quote
        // more of the payload would fail.
        EXPECT_EQ(received(json_text(given)), json_text(error)) << given;
    }
}

TEST(Payload, IsRefusedInTheWayThatItsSenderWaitsFor) {
    const auto refusal_of = [](std::string_view sketch) {
        return refusal_payload("envelope", read_sample<Payload>(sketch), "No.", "stale");
    };
    // `applied` is left at its default. Both an answer and an undo are expected to give this same
    // ack, which points at the envelope and names the card, whether the card id came from inside
    // the answer or from the payload itself.
    const Payload ack =
        payload::Ack{.of = "envelope", .card_id = "c", .note = "No.", .error_code = "stale"};
    EXPECT_EQ(
        refusal_of("{'type':'answer','machineId':'m','answer':{'cardId':'c','action':'primary'}}"),
        ack);
    EXPECT_EQ(refusal_of("{'type':'undo','machineId':'m','cardId':'c'}"), ack);
    // Nobody waits for an answer to a `hello`, so refusing it produces nothing to send.
    EXPECT_EQ(refusal_of("{'type':'hello','name':'n'}"), std::nullopt);

    // A request is refused with a reply whose `of` is the request's own id `r`, not the envelope.
    // The reply's id differs from run to run, so its form is checked first and the id is then
    // copied into the expected value.
    const auto reply = std::get<payload::Reply>(refusal_of(asking("{'method':'deck'}")).value());
    EXPECT_THAT(reply.id, testing::MatchesRegex("[0-9a-f]{24}"));
    EXPECT_EQ(reply,
              (payload::Reply{.id = reply.id, .of = "r", .error = "No.", .error_code = "stale"}));
}

TEST(RpcResult, AnswersOnlyItsOwnMethod) {
    EXPECT_TRUE(answers(result::Deck{}, request::Deck{}));
    // A thread preview is answered by a thread page, so results and requests do not pair up by
    // name alone.
    EXPECT_TRUE(answers(result::ThreadPage{}, request::ThreadPreview{}));
    EXPECT_FALSE(answers(result::Deck{}, request::MachineInfo{}));
    EXPECT_FALSE(answers(result::FileFetch{}, request::FileFetchCancel{}));
}

TEST(RpcResult, HidesTheSizeOfALinkPreview) {
    const auto length = [](size_t png_size, bool thumbnail) {
        return json::to_text(RpcResult(padded_link_preview(std::string(png_size, 'A'), thumbnail)))
            .size();
    };
    // The padding covers the flag as well as the picture, since `true` is one character shorter
    // than `false`. 100 picture characters, 3998 spaces and 4 for `true` make 4102, the same as
    // 4096 characters, one space and 5 for `false`. A picture of 4097 characters moves on to the
    // next step, 4096 longer.
    EXPECT_EQ(padded_link_preview(std::string(100, 'A'), true).padding, std::string(3998, ' '));
    EXPECT_EQ(length(100, true), length(4096, false));
    EXPECT_EQ(length(4097, true), length(8192, false));
    EXPECT_EQ(length(4097, true), length(100, true) + 4096);
}

}  // namespace
}  // namespace pelko::test

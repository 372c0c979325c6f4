/*
 * Tests the state that a device keeps on disk and the rules for changing it. The first tests work
 * in memory: the JSON form and its defaults, the window against repeated messages, the memory of
 * handled actions and the head of the membership log, which must not move backwards. The file
 * tests then go through the locked read, change and save, and expect a failure at any of these to
 * leave the stored file alone. The last one joins state folder and membership to seal greetings
 * for the other devices.
 */
#include <fcntl.h>
#include <gmock/gmock.h>

#include "base/data_file.h"
#include "base/files.h"
#include "base/runtime.h"
#include "remote/device/peers.h"
#include "tests/support/accounts.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"
#include "tests/support/scratch.h"

namespace pelko::device {
namespace {

using test::error_of;
using test::must;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

TEST(DeviceState, KeepsItsFormOnDisk) {
    test::expect_canonical<State>({R"({
        'accountId':'a','relay':'r','head':{'seq':1,'hash':'h'},'sendCounter':2,
        'replay':{'lastCounter':{'p':10},'seen':{'p':[9,10]}},'names':{'p':'Phone'},
        'deviceAliases':{'a':{'p':'Mine'}},'helloSent':['p'],'helloStamp':'1:6',
        'peerVersions':{'p':{'appVersion':'1','featureLevel':6},'q':{'featureLevel':0}},
        'pushSettings':{'p':{'noticeKey':'k',
            'prefs':{'needsYou':true,'finished':false,'routine':true},'noticeCounter':3}},
        'pushedCards':{'c':{'collapseId':'i','peers':['p'],
            'peerWakes':{'p':{'reason':'needs_you','createdAt':'t'}}},'d':{'collapseId':'j','peers':[]}},
        'handledActions':{
            'p:1':{'handledAt':-1,'outcome':{'kind':'answer','cardId':'c','applied':true,'note':''}},
            'p:2':{'handledAt':5,'outcome':{'kind':'run_routine'}},
            'p:3':{'handledAt':6,
                'outcome':{'kind':'answer','cardId':'d','applied':false,'note':null}}}})"});
    // A missing member takes its default and an unknown one is ignored. Some empty members, such
    // as 'deviceAliases' and 'handledActions', are left out when written, others appear as null or
    // empty. A 'replay' that is present must be complete, though one that is absent is fine.
    test::expect_readings<State>({
        {"{'newer':1}", R"({'accountId':null,'relay':null,'head':null,'sendCounter':0,
            'replay':{'lastCounter':{},'seen':{}},'names':{},'helloSent':[],'pushSettings':{},
            'pushedCards':{}})"},
        {"{'replay':{}}", "missing field `lastCounter`"},
    });
    test::expect_readings<PeerPushSettings>({{"{'noticeKey':'k'}", R"({'noticeKey':'k',
        'prefs':{'needsYou':true,'finished':true,'routine':false},'noticeCounter':0})"}});
}

TEST(ReplayGuard, AcceptsEachCounterOnceWithinItsWindow) {
    ReplayGuard guard;
    // The window is 64 wide, counted from the highest counter so far. After 100, 36 is 64 behind
    // and refused, while 37 is 63 behind and accepted once. Then 163 moves the window: 100 is
    // again 63 behind, but was seen. Counter 0 is refused even as the first arrival.
    const std::pair<uint64_t, bool> arrivals[] = {{0, false},  {100, true}, {100, false},
                                                  {36, false}, {37, true},  {37, false},
                                                  {163, true}, {100, false}};
    for (const auto& [counter, accepted] : arrivals)
        EXPECT_EQ(guard.accept("p", counter), accepted) << counter;
    // 37 has fallen out of the window and is forgotten, which keeps the list short; its distance
    // now refuses it.
    EXPECT_THAT(guard.seen["p"], ElementsAre(100, 163));
    EXPECT_TRUE(guard.accept("q", 100));
    // Each peer has its own window, and a jump to the largest value must not overflow and reopen
    // it.
    EXPECT_TRUE(guard.accept("q", UINT64_MAX));
    EXPECT_FALSE(guard.accept("q", UINT64_MAX));
}

TEST(HandledActions, AreRememberedForADayAndOnlySoMany) {
    HandledActions actions;
    record_handled_action(actions, "p", "old", handled::NewAgent{"s"}, 1'000);
    // A day is 86,400 seconds: recorded at 1,000, the action is still found at 87,400 and gone one
    // second later.
    EXPECT_EQ(json::to_text(find_handled_action(actions, "p", "old", 87'400)),
              R"({"kind":"new_agent","sessionId":"s"})");
    EXPECT_FALSE(find_handled_action(actions, "p", "old", 87'401));
    // The peer is part of the key, so the same action id from another device is another action.
    EXPECT_FALSE(find_handled_action(actions, "q", "old", 1'000));

    record_handled_action(actions, "p", "z", handled::RunRoutine{}, 87'401);
    // Recording a new action is also what clears out the expired ones.
    EXPECT_FALSE(actions.contains("p:old"));
    // These are 513 actions, one over the limit of 512 even without "z". The older "z" goes first,
    // then "1000" among those of equal time. Starting at 1,000 gives all the names four digits, so
    // their order as text is their order as numbers.
    for (int index = 1'000; index <= 1'512; ++index) {
        record_handled_action(actions, "p", std::to_string(index), handled::RunRoutine{}, 87'402);
    }
    EXPECT_EQ(actions.size(), 512);
    EXPECT_FALSE(actions.contains("p:z"));
    EXPECT_FALSE(actions.contains("p:1000"));
}

// An answer without a note says so with null; one stored before that, without the member, reads
// the same.
TEST(HandledActions, WriteAnAbsentNoteAsNull) {
    EXPECT_EQ(json::to_text(HandledOutcome(handled::Answer{.card_id = "c", .applied = true})),
              R"({"kind":"answer","cardId":"c","applied":true,"note":null})");
    // Members are read in any order, as the second case shows, and written in a fixed one.
    test::expect_readings<HandledOutcome>({
        {"{'kind':'answer','cardId':'c','applied':true}",
         "{'kind':'answer','cardId':'c','applied':true,'note':null}"},
        {"{'applied':false,'note':'n','cardId':'c','kind':'answer'}",
         "{'kind':'answer','cardId':'c','applied':false,'note':'n'}"},
    });
}

TEST(DeviceState, TakesNoHeadFromAnotherAccount) {
    const test::TestAccount account;
    State state{.account_id = "another"};
    advance_head(state, account.membership());
    // The account is compared before the head is taken, since numbers from two logs say nothing
    // about each other.
    EXPECT_FALSE(state.head);
}

TEST(DeviceState, KeepsAHeadThatASlowerRefreshHasNotSeen) {
    test::TestAccount account;
    const crypto::Membership older = account.membership();
    account.add(test::TestDevice(crypto::DeviceKind::Phone).device);
    const crypto::Membership newer = account.membership();
    // Leaves out the newest entry and puts another in its place, so both logs end at the same
    // number with different hashes.
    std::vector<crypto::SignedEntry> forked(account.log.begin(), account.log.end() - 1);
    forked.push_back(make_add_entry(account.computer.keys, account.id, older.head,
                                    test::TestDevice(crypto::DeviceKind::Machine).device));
    const crypto::Membership fork = verify_membership_log(forked, account.id, std::nullopt).value();
    // Without equal numbers the fork would only repeat the case of the older head.
    ASSERT_EQ(fork.head.seq, newer.head.seq);

    State state{.account_id = account.id};
    advance_head(state, newer);
    // A lower number and an equal one must both leave the head alone; an equal number with another
    // hash does not replace what was seen first.
    for (const crypto::Membership* stale : {&older, &fork}) {
        advance_head(state, *stale);
        EXPECT_EQ(state.head, newer.head);
    }
}

TEST(StateFile, HandsOutEachCounterOnce) {
    const test::Scratch scratch;
    std::set<uint64_t> counters;
    TaskGroup tasks;
    for (int index = 0; index < 20; ++index) {
        tasks.spawn("reserve",
                    [&] { counters.insert(must(reserve_send_counter(scratch.path()))); });
    }
    // The tasks refer to local variables, so they have to be finished before the set is read.
    tasks.join();
    // A set drops repeats, so 20 values mean that none was handed out twice. With 1 as the lowest
    // and 20 stored at the end, there are no gaps either. Starting at 1 matters, as the replay
    // guard refuses 0.
    EXPECT_EQ(counters.size(), 20);
    EXPECT_EQ(*counters.begin(), 1);
    EXPECT_EQ(must(read_state_locked(scratch.path())).send_counter, 20);
    EXPECT_EQ(must(files::status(scratch / "state.json")).permissions & 0777, 0600);
}

TEST(StateFile, AFailureLeavesTheFileAsItWas) {
    const test::Scratch scratch;
    EXPECT_EQ(error_of(read_state_locked(scratch / "missing")),
              "could not open the state lock: No such file or directory");
    // A folder without a state file reads as a fresh state, so the complaint is about the account
    // and not about a missing file.
    EXPECT_EQ(error_of(require_account_id(scratch.path())),
              "this device is not in an account yet: run init or join");

    // A damaged file must be an error and not a fresh state: starting over would hand out counters
    // that were already used, and peers would refuse them as repeats.
    const std::pair<std::string_view, std::string_view> broken_files[] = {
        {"", "EOF while parsing a value"},
        {"{} x", "trailing characters"},
        {R"({"sendCounter":null})", "invalid type: null, expected u64"},
    };
    for (const auto& [broken, cause] : broken_files) {
        scratch.write("state.json", broken);
        EXPECT_THAT(error_of(reserve_send_counter(scratch.path())),
                    AllOf(StartsWith("state.json is not valid: "), HasSubstr(cause)));
        EXPECT_EQ(scratch.read("state.json"), broken);
    }

    // A device never ends: it is no data file, and is not read.
    must(files::remove(scratch / "state.json"));
    must(files::create_link("/dev/zero", scratch / "state.json"));
    EXPECT_EQ(error_of(reserve_send_counter(scratch.path())), std::strerror(EINVAL));
    // The link is still in place, so the refusal came before any save could replace it.
    EXPECT_EQ(must(files::read_link(scratch / "state.json")), "/dev/zero");
    must(files::remove(scratch / "state.json"));

    scratch.write("state.json", "{}\n");
    // An error from the change itself comes back to the caller unaltered.
    EXPECT_EQ(error_of(try_update_state(scratch.path(), [](State&) { return fail("no"); })), "no");
}

// As the core's data files: once the data folder that the core checked is gone from its path,
// what now stands there gets nothing.
TEST(StateFile, IsSavedOnlyIntoTheDataFolderHeld) {
    const test::Scratch scratch;
    const Path folder = scratch.make_folder("data");
    const WritesThrough writes(std::make_shared<HeldFolder>(
        folder, must(files::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC))));
    EXPECT_TRUE(reserve_send_counter(folder));

    must(files::rename(folder, scratch / "gone"));
    scratch.make_folder("data");
    // A valid state file, so that neither a missing nor a damaged one can explain the refusal.
    scratch.write("data/state.json", "{}\n");
    EXPECT_FALSE(reserve_send_counter(folder));
    EXPECT_EQ(scratch.read("data/state.json"), "{}\n");
    // The held folder keeps the first counter, so the refused call did not count up there either.
    EXPECT_THAT(scratch.read("gone/state.json"), HasSubstr("\"sendCounter\": 1"));
}

TEST(Peers, OneWhoseBoxKeyKeepsNoSecretIsSkipped) {
    const test::Scratch scratch;
    test::TestAccount account;
    crypto::PublicDevice weak = test::TestDevice(crypto::DeviceKind::Phone).device;
    weak.box_pub = crypto::encode(crypto::PublicKey{});
    account.add(weak);
    // The log does accept this device, so its absence below comes from the sealing and not from
    // the membership.
    ASSERT_TRUE(account.membership().members.contains(weak.id));

    const auto hellos =
        must(seal_hello_to_peers({account.computer.keys, scratch.path()}, account.membership()));
    // One unusable peer does not fail the whole call: the phone still gets its greeting. The
    // computer is the sender and gets none.
    EXPECT_THAT(hellos,
                ElementsAre(testing::Field(&SealedItem::recipient, account.phone.device.id)));
}

}  // namespace
}  // namespace pelko::device

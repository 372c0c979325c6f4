/*
 * Pins the JSON that the remote types are written to and read from, and the rules by which a
 * RemoteStatus changes its device list. Exact texts go through expect_canonical, while
 * expect_readings pairs an input with the text it is written back as, or with the error it gives.
 * The device tests work on values instead: they change a status in place and compare its ids or
 * the whole status.
 */
#include "remote/wire/control.h"
#include "remote/wire/joining.h"
#include "tests/support/json_cases.h"
#include "tests/support/results.h"

namespace pelko::test {
namespace {

using namespace wire;

// Joins the ids without a separator, which stays readable because the tests that use it give their
// devices ids of one letter.
std::string order_of(const RemoteStatus& status) {
    std::string ids;
    for (const auto& device : status.devices) ids += device.device_id;
    return ids;
}

TEST(HostUpdate, CarriesOnlyWhatItsPhaseHas) {
    // The argument is pasted right after the `state` key, so it holds the state's value and may go
    // on with further members of the same object.
    const auto update = [](const std::string& phase) {
        return "{'current':'1','working':2,'state':" + phase + "}";
    };
    expect_canonical<HostUpdate>({
        update("'ready','version':'2'"),
        update("'waiting','version':'2'"),
        update("'installing','version':'2'"),
        update("'failed','version':'2','reason':'r'"),
        update("'updated','version':'2'"),
    });
    // A version beside `none` is dropped on reading, but a failure without its reason is an error.
    // An array is refused even when its values stand in the order of the members.
    expect_readings<HostUpdate>({
        {update("'none','version':'2'"), update("'none'")},
        {update("'failed','version':'2'"), "missing field `reason`"},
        {"['1',2,'none']", "invalid type: sequence, expected struct HostUpdate"},
    });
}

TEST(RemoteStatus, IsWrittenInOneExactForm) {
    // The short form shows which members are written even when false or empty; the others are left
    // out when absent. In the long form `connected` is false and `featureLevel` is 0, yet both are
    // written, so a reader can tell them from unknown.
    expect_canonical<LeftAccount>({
        "{'signedOff':true,'status':{'enabled':false,'relay':'','state':'off','devices':[]}}",
        R"({'signedOff':false,'warning':'w','status':{'enabled':true,'relay':'r',
            'state':'reconnecting','error':'e','needsUpdate':true,'accountId':'a',
            'accountFingerprint':'f','deviceId':'d','devices':[
                {'deviceId':'p','kind':'phone','fingerprint':'f','me':false},
                {'deviceId':'d','name':'n','alias':'a','kind':'machine','fingerprint':'f',
                 'me':true,'connected':false,'appVersion':'1',
                 'hostUpdate':{'current':'1','working':0,'state':'none'},'featureLevel':0,
                 'needsUpdate':true}]}})",
    });
}

TEST(RemoteStatus, KeepsItsDevicesInOrder) {
    RemoteStatus status{.account_id = "account",
                        .devices = {{.device_id = "d", .name = "Desk"},
                                    {.device_id = "z", .me = true},
                                    {.device_id = "a"},
                                    {.device_id = "c", .name = "Zed", .alias = "Desk"}}};
    // The own device, z, comes first. An alias counts before a name, so c sorts as "Desk" and ties
    // with d, where the lower id wins although d stood earlier in the list. The nameless a comes
    // last.
    sort_devices(status.devices);
    EXPECT_EQ(order_of(status), "zcda");

    // An alias for another account, or for a device that is not in the list, must leave the status
    // as it was.
    const auto before = status;
    set_device_alias(status, "other", "a", "A");
    set_device_alias(status, "account", "gone", "A");
    EXPECT_EQ(status, before);

    // Without its alias c sorts as "Zed" and falls behind d. No sort is called here: setting an
    // alias has to restore the order itself.
    set_device_alias(status, "account", "c", std::nullopt);
    EXPECT_EQ(order_of(status), "zdca");
}

TEST(RemoteStatus, MarksEveryDeviceOfAnIdOnlineOrOffline) {
    // The id "a" is there twice on purpose, so an update that stopped at the first match would
    // fail. The untouched b stays unknown, which is not the same as offline.
    RemoteStatus status{.devices = {{.device_id = "a"}, {.device_id = "b"}, {.device_id = "a"}}};
    set_device_connected(status, "a", true);
    EXPECT_EQ(status.devices[0].connected, true);
    EXPECT_EQ(status.devices[1].connected, std::nullopt);
    EXPECT_EQ(status.devices[2].connected, true);
    set_device_connected(status, "a", false);
    EXPECT_EQ(status.devices[2].connected, false);
}

TEST(RemoteStatus, KeepsReportedUpdatesThroughARefresh) {
    const HostUpdate update{.current = "1", .phase = phase::Ready{"2"}};
    RemoteStatus status{.devices = {{.device_id = "a", .host_update = update}, {.device_id = "b"}}};
    // The new list decides which devices remain and in what order: b goes, c comes. Only the
    // update that a had reported is carried over by id, since the new entry brings none.
    replace_devices(status, {{.device_id = "c"}, {.device_id = "a", .name = "New"}});
    EXPECT_EQ(status.devices,
              (std::vector<RemoteDevice>{
                  {.device_id = "c"}, {.device_id = "a", .name = "New", .host_update = update}}));
}

TEST(Joining, ReportsItsProgressByStatus) {
    expect_canonical<JoinStart>(
        {"{'code':'A-B','rawCode':'AB','fingerprint':'f','expiresAt':1,'relay':'r'}"});
    expect_canonical<PairingInvite>({"{'code':'A-B','rawCode':'AB','qr':'q','expiresAt':1}"});
    // The `status` member selects the form, and with it the members that go along: a waiting poll
    // has its expiry, an expired one nothing more.
    expect_canonical<JoinPoll>({
        "{'status':'waiting','expiresAt':1}",
        "{'status':'expired'}",
        "{'status':'approved','accountFingerprint':'f'}",
        "{'status':'joined','accountFingerprint':'f'}",
    });
    expect_canonical<PairingPoll>({
        "{'status':'waiting','expiresAt':1}",
        "{'status':'ready','deviceId':'d','fingerprint':'f','expiresAt':1}",
        "{'status':'expired'}",
    });
    expect_canonical<JoinStatus>(
        {"{'status':'pending','expiresAt':1}", "{'status':'approved','accountId':'a'}"});
}

TEST(ControlRequest, IsANameOrANameWithData) {
    // A request without data is a bare string, and one with data is an object whose single key is
    // the name. StopForUpdate keeps the object form even when its data is null.
    expect_canonical<ControlRequest>({
        "'Status'",
        "'Stop'",
        "{'PollJoin':'code'}",
        "{'ConfirmJoin':'code'}",
        "{'PollPhone':'code'}",
        "{'ApprovePhone':{'code':'c','words':'w'}}",
        "{'StopForUpdate':null}",
        "{'StopForUpdate':'2'}",
        "{'UpdateResult':{'from':'1','to':'2','ok':false,'reason':'r'}}",
    });
    EXPECT_EQ(json::to_text(ControlRequest(control::Leave{})), json_text("'Leave'"));
    EXPECT_EQ(json::from_text<ControlRequest>(json_text("{'ConfirmJoin':'c'}")),
              ControlRequest(control::ConfirmJoin{"c"}));
    // A null for a request without data is accepted and written back as the bare name. An object
    // must have exactly one key, so both none and two are refused.
    expect_readings<ControlRequest>({
        {"{'Probe':null}", "'Probe'"},
        {"'PollJoin'", "the request `PollJoin` lacks its data"},
        {"{'Stop':1}", "invalid type: integer `1`, expected unit"},
        {"{'ApprovePhone':5}",
         "invalid type: integer `5`, expected struct variant Request::ApprovePhone"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{'Probe':null,'Stop':null}", "invalid value: map, expected map with a single key"},
    });
    // Names are matched by case. Only the start of the message is compared, so what follows it may
    // change freely.
    EXPECT_TRUE(rewritten<ControlRequest>("'stop'").starts_with("unknown variant `stop`"));
}

TEST(HostStatus, LeavesNothingOut) {
    // Absent values are written as null here, where RemoteStatus leaves them out.
    const auto status = [](const std::string& phone_test) {
        return "{'remote':{'enabled':false,'relay':'','state':'off','devices':[]},'name':'',"
               "'folder':null,'pid':0,'supervised':false,'version':'','busy':false,'update':null,"
               "'warnings':[],'config_hash':'','phone_test':" +
               phone_test + "}";
    };
    EXPECT_EQ(host_status_text({}), json_text(status("null")));
    expect_canonical<HostStatus>({status("['card',null]"), status("['card','reply']")});
    // The byte 0xff occurs in no UTF-8 text, so this folder cannot be put into JSON and the whole
    // status fails.
    EXPECT_EQ(error_of(host_status_text({.folder = "/\xff"})),
              "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace pelko::test

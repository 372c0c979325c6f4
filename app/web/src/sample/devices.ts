import type { RemoteDevice } from "../backend/records";

/** The rest of a busy account: a computer with an update ready, one that is off, and a phone. */
export const otherDevices = (): RemoteDevice[] => [
  {
    deviceId: "studio",
    kind: "machine",
    name: "Studio",
    fingerprint: "oak river lamp stone violet echo",
    me: false,
    connected: true,
    featureLevel: 6,
    hostUpdate: { state: "ready", current: "0.1.0", version: "0.2.0", working: 1 },
  },
  {
    deviceId: "attic",
    kind: "machine",
    name: "build-02",
    alias: "Attic",
    fingerprint: "cedar glass moth anchor plum relay",
    me: false,
    connected: false,
  },
  {
    deviceId: "pocket",
    kind: "phone",
    name: "Sam’s phone",
    fingerprint: "birch comet ladder salt tulip wave",
    me: false,
    connected: true,
  },
];

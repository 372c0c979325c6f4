import { bridge } from "../backend/bridge";
import { useLoaded, useShellEvent } from "../lib/hooks";

/** The state of remote access, following every change. */
export function useRemoteStatus() {
  const status = useLoaded(bridge.remoteStatus);
  useShellEvent("remote_changed", status.set);
  return status;
}

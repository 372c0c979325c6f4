/** The only way in which the page sends anything to another computer. */
import { bridge } from "../backend/bridge";
import type { ComputerCommand, RpcRequest, Rpcs } from "../backend/records";
import { type Computer, findPeer } from "./peerDecks";

/** Whether a failure leaves it open if the other computer acted, so that a repeat could act twice. */
export const isUnconfirmed = (error: string) =>
  /^(No confirmation from that computer|Unexpected reply\.)/.test(error);

const readingMethods = [
  "deck",
  "completions",
  "thread_page",
  "thread_preview",
  "machine_info",
  "project_snapshot",
  "search_sessions",
  "list_folders",
];

export async function computerCommand(
  computer: Computer,
  command: ComputerCommand,
): Promise<unknown> {
  if (!computer.online) throw new Error("Reconnect to this computer before continuing.");
  const onlyReads = command.op === "rpc" && readingMethods.includes(command.request.method);
  if (!onlyReads && !findPeer(computer.id)?.deck?.desktopControl)
    throw new Error("Update Pelko on this computer to control it.");
  return bridge.computerCommand(computer.account, computer.id, command);
}

/** Asks another computer, and refuses a reply that does not answer the question. */
export async function computerRpc<Method extends keyof Rpcs>(
  computer: Computer,
  request: RpcRequest<Method>,
): Promise<Rpcs[Method][1]> {
  const { method } = request;
  const reply = (await computerCommand(computer, { op: "rpc", request })) as {
    kind?: string;
    ok?: boolean;
    machine?: { id: string };
  } | null;
  const expectedKind = method === "thread_preview" ? "thread_page" : method;
  if (
    reply?.kind !== expectedKind ||
    reply.ok === false ||
    (method === "deck" && reply.machine?.id !== computer.id)
  ) {
    throw new Error("Unexpected reply. Refresh this computer and check the result.");
  }
  return reply;
}

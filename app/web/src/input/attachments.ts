/** Files sent with a message: saved by the back end and listed by path under the text. */
import { bridge, inboxFolder } from "../backend/bridge";

const maxFiles = 4;
const maxFileBytes = 10 * 1024 * 1024;
const blockHeading = "Attached:\n";

export const attachmentTypes = [
  "image/png",
  "image/jpeg",
  "image/webp",
  "image/gif",
  "application/pdf",
  "text/plain",
  "text/markdown",
  "text/csv",
  "application/json",
];

/** The first reason why these files cannot be sent, if any. */
export function checkAttachments(files: File[]): string | undefined {
  if (files.length > maxFiles) return "Attach up to 4 files at a time.";
  for (const file of files) {
    if (!attachmentTypes.includes(file.type))
      return "Choose a PNG, JPEG, WebP, GIF, PDF or text file.";
    if (file.size === 0 || file.size > maxFileBytes) return "Choose a nonempty file up to 10 MB.";
  }
  return undefined;
}

export function joinAttachments(text: string, block: string): string {
  return [text.trim(), block].filter(Boolean).join("\n\n");
}

/** Saves the files and returns the message that names them. */
export async function uploadAttachments(
  sessionId: string,
  text: string,
  files: File[],
): Promise<string> {
  const problem = checkAttachments(files);
  if (problem) throw new Error(problem);
  const lines: string[] = [];
  for (const file of files) lines.push(`- ${await bridge.saveReplyFile(sessionId, file)}`);
  return joinAttachments(text, lines.length > 0 ? blockHeading + lines.join("\n") : "");
}

/** Separates a message's text from the list that `uploadAttachments` put under it for this chat. */
export function splitAttachments(
  message: string,
  sessionId: string,
): { text: string; block: string; count: number } {
  const whole = { text: message, block: "", count: 0 };
  const start = `\n\n${message}`.lastIndexOf(`\n\n${blockHeading}`);
  if (start < 0) return whole;

  const block = message.slice(start);
  const lines = block.slice(blockHeading.length).split("\n");
  // The data folder can be anywhere, so a saved file is known by the end of its path.
  const savedFile = new RegExp(
    `^- (/(?:.*/)?inbox/${inboxFolder(sessionId)})/[0-9a-f]{32}\\.[a-z0-9]{1,8}$`,
  );
  const folders = new Set(lines.map((line) => savedFile.exec(line)?.[1]));
  const isOurs =
    lines.length <= maxFiles &&
    new Set(lines).size === lines.length &&
    folders.size === 1 &&
    !folders.has(undefined);
  return isOurs
    ? { text: message.slice(0, Math.max(start - 2, 0)), block, count: lines.length }
    : whole;
}

#!/usr/bin/env node
// Stands in for Antigravity's command-line tool. It speaks through the protocol's own SDK, which
// checks every message of Pelko's against the schema. The first word of a prompt picks the scene.

import { EventEmitter, once } from "node:events";
import { Readable, Writable } from "node:stream";
import { setImmediate } from "node:timers/promises";
import * as acp from "@agentclientprotocol/sdk";

const offered = {
  model: ["alpha", "beta"],
  thought_level: ["low", "high"],
  mode: ["default", "plan"],
};
const current = { model: "alpha", thought_level: "low", mode: "default" };
const events = new EventEmitter();

function configOptions() {
  return Object.entries(offered).map(([id, values]) => ({
    id,
    name: id,
    type: "select",
    currentValue: current[id],
    options: values.map((value) => ({ value, name: value })),
  }));
}

/** Each gives the agent's closing message. */
const scenes = {
  async edit({ update, request }) {
    const entries = ["completed", "pending"].map((status) => ({
      content: `A ${status} task`,
      priority: "high",
      status,
    }));
    await update({ sessionUpdate: "plan", entries });
    await update({
      sessionUpdate: "available_commands_update",
      availableCommands: [{ name: "review", description: "Look it over" }],
    });
    await update({
      sessionUpdate: "tool_call",
      toolCallId: "t1",
      title: "Edit notes.txt",
      content: [{ type: "diff", path: "notes.txt", oldText: "old\n", newText: "new\n" }],
    });
    const { outcome } = await request("session/request_permission", {
      toolCall: { toolCallId: "t1" },
      options: [
        { optionId: "yes", name: "Yes", kind: "allow_once" },
        { optionId: "no", name: "No", kind: "reject_once" },
      ],
    });
    await update({ sessionUpdate: "tool_call_update", toolCallId: "t1", status: "completed" });
    return `You said ${outcome.optionId}.`;
  },

  async form({ request }) {
    const { content } = await request("elicitation/create", {
      mode: "form",
      message: "A few questions",
      requestedSchema: {
        type: "object",
        properties: {
          size: { type: "string", title: "Which size?", enum: ["small", "large"] },
          name: { type: "string", title: "For whom?" },
        },
        required: ["size", "name"],
      },
    });
    return `A ${content.size} one for ${content.name}.`;
  },

  /** Works until a further prompt has come, and has had time to be answered. */
  async wait() {
    await once(events, "answered");
    await setImmediate();
    return "Waited.";
  },

  settings: () => `Running ${Object.values(current).join(" ")}.`,
};

async function prompt({ params: { sessionId, prompt }, client }) {
  const cancelled = once(events, "cancel").then(() => null);
  const update = (update) => client.notify("session/update", { sessionId, update });
  const request = (method, params) => client.request(method, { sessionId, ...params });
  const scene = scenes[prompt[0].text.split(" ")[0]] ?? (() => `Heard ${prompt[0].text}.`);

  const message = await Promise.race([scene({ update, request }), cancelled]);
  if (message === null) return { stopReason: "cancelled" };
  for (const text of [message.slice(0, 3), message.slice(3)]) {
    await update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text } });
  }
  events.emit("answered");
  return { stopReason: "end_turn" };
}

function serve() {
  acp
    .agent({ name: "scripted" })
    .onRequest("initialize", () => ({
      protocolVersion: acp.PROTOCOL_VERSION,
      agentCapabilities: { sessionCapabilities: { resume: {} } },
    }))
    .onRequest("session/new", () => ({
      sessionId: `s${process.pid}`,
      configOptions: configOptions(),
    }))
    .onRequest("session/resume", () => ({ configOptions: configOptions() }))
    .onRequest("session/set_config_option", ({ params }) => {
      current[params.configId] = params.value;
      return { configOptions: configOptions() };
    })
    .onRequest("session/prompt", prompt)
    .onNotification("session/cancel", () => events.emit("cancel"))
    .connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
}

const command = process.argv.slice(2).join(" ");
if (command === "acp") serve();
if (command === "login --help") console.log("--status --no-browser");
if (command === "models") console.log("beta-low  Beta (Low)\nbeta-high  Beta (High)");

import { once } from "node:events";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { json } from "node:stream/consumers";
import { onTestFinished } from "vitest";

/** A call of one of the agent's tools. */
export interface Call {
  tool: string;
  input: object;
}

/** A request that the model's service turns away with an HTTP status and an error of its own. */
export interface Refusal {
  status: number;
  error: { message: string; type?: string; code?: string };
}

/**
 * One reply of the model: words alone, which end the agent's turn, or tool calls after words; or
 * a refusal of the request.
 */
export type Step = { text: string } | Call | { calls: Call[]; text?: string } | Refusal;

const callsOf = (step: Step): Call[] =>
  "calls" in step ? step.calls : "tool" in step ? [step] : [];
const wordsOf = (step: Step): string[] => ("text" in step && step.text ? [step.text] : []);

/** The members of a request that tests look at. */
export interface ModelRequest {
  model: string;
  stream?: boolean;
  system?: unknown;
  tools?: { name: string }[];
  /** The conversation, in a Responses request. */
  input?: Record<string, any>[];
  /** The conversation, in a Messages request. */
  messages: { role: string; content: string | Record<string, any>[] }[];
}

/** A step, or a function that makes it when its turn comes and may keep the agent waiting. */
export type ScriptEntry = Step | ((request: ModelRequest) => Step | Promise<Step>);

/** A model on loopback that says what the test scripted, by the Messages or Responses protocol. */
export class ScriptedModel {
  /** The requests that the script answered, in order. */
  readonly requests: ModelRequest[] = [];
  /** Answers the requests that offer no tools, such as an agent's request for a chat title. */
  aside: (request: ModelRequest) => Step | Promise<Step> = () => ({ text: "OK" });
  private readonly script: ScriptEntry[] = [];
  private replies = 0;
  /** What each scripted request ended with and what it was answered, shown when the test fails. */
  private readonly answered: string[] = [];
  private readonly server = http.createServer((request, response) => {
    this.serve(request, response).catch(() => response.destroy());
  });

  /** Starts a model that stops when the test finishes. */
  static async start(...script: ScriptEntry[]): Promise<ScriptedModel> {
    const model = new ScriptedModel();
    model.will(...script);
    await once(model.server.listen(0, "127.0.0.1"), "listening");
    onTestFinished(({ task }) => {
      model.server.close().closeAllConnections();
      if (task.result?.state === "fail")
        console.error(`The model answered:\n${model.answered.join("\n")}`);
    });
    return model;
  }

  get url(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  /** Adds steps to the end of the script. */
  will(...script: ScriptEntry[]): void {
    this.script.push(...script);
  }

  /** The results of the agent's tool calls, as it reported them in its latest request. */
  toolResults(): { text: string; failed: boolean }[] {
    return (this.requests.at(-1)?.messages ?? [])
      .flatMap(({ content }) => (typeof content === "string" ? [] : content))
      .filter((block) => block.type === "tool_result")
      .map(({ content, is_error }) => ({
        text: typeof content === "string" ? content : JSON.stringify(content),
        failed: is_error === true,
      }));
  }

  private async serve(request: http.IncomingMessage, response: http.ServerResponse) {
    const replyEvents = protocols[request.url?.split("?")[0] ?? ""];
    if (request.method !== "POST" || !replyEvents) {
      response.writeHead(404).end();
      return;
    }
    const body = (await json(request)) as ModelRequest;
    const step = await this.nextStep(body);
    if (body.tools?.length) this.answered.push(`${lastWords(body)} -> ${JSON.stringify(step)}`);
    if ("status" in step) {
      response.writeHead(step.status, { "content-type": "application/json" });
      response.end(JSON.stringify({ error: step.error }));
      return;
    }
    response.writeHead(200, { "content-type": "text/event-stream" });
    for (const event of replyEvents(step, body.model, ++this.replies)) {
      response.write(`event: ${event.type}\ndata: ${JSON.stringify(event)}\n\n`);
    }
    response.end();
  }

  private nextStep(request: ModelRequest): Step | Promise<Step> {
    if (!request.tools?.length) return this.aside(request);
    this.requests.push(request);
    const entry = this.script.shift() ?? { text: "The script has run out." };
    return typeof entry === "function" ? entry(request) : entry;
  }
}

/** The end of a request's conversation, as much of it as tells one request from the next. */
function lastWords(request: ModelRequest): string {
  const conversation = request.input ?? request.messages;
  return JSON.stringify(conversation.slice(-2)).slice(-400);
}

type Protocol = (step: Step, model: string, serial: number) => { type: string }[];

const protocols: Record<string, Protocol | undefined> = {
  "/v1/messages": messagesEvents,
  "/v1/responses": responsesEvents,
};

function responsesEvents(step: Step, _model: string, serial: number) {
  const items = [
    ...wordsOf(step).map((text) => ({
      type: "message",
      role: "assistant",
      id: `msg_${serial}`,
      content: [{ type: "output_text", text }],
    })),
    ...callsOf(step).map(({ tool, input }, index) => ({
      type: "function_call",
      call_id: `call_${serial}_${index}`,
      name: tool,
      arguments: JSON.stringify(input),
    })),
  ];
  const response = { id: `resp_${serial}` };
  return [
    { type: "response.created", response },
    ...items.map((item) => ({ type: "response.output_item.done", item })),
    { type: "response.completed", response },
  ];
}

function messagesEvents(step: Step, model: string, serial: number) {
  const usage = { input_tokens: 1, output_tokens: 1 };
  const calls = callsOf(step);
  const blocks: [object, object][] = [
    ...wordsOf(step).map((text): [object, object] => [
      { type: "text", text: "" },
      { type: "text_delta", text },
    ]),
    ...calls.map(({ tool, input }, index): [object, object] => [
      { type: "tool_use", id: `toolu_${serial}_${index}`, name: tool, input: {} },
      { type: "input_json_delta", partial_json: JSON.stringify(input) },
    ]),
  ];
  const message = { id: `msg_${serial}`, type: "message", role: "assistant", model, usage };
  return [
    { type: "message_start", message: { ...message, content: [] } },
    ...blocks.flatMap(([block, delta], index) => [
      { type: "content_block_start", index, content_block: block },
      { type: "content_block_delta", index, delta },
      { type: "content_block_stop", index },
    ]),
    {
      type: "message_delta",
      delta: { stop_reason: calls.length ? "tool_use" : "end_turn" },
      usage,
    },
    { type: "message_stop" },
  ];
}

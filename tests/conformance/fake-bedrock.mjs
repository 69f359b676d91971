// A Bedrock Runtime fake (Converse and ConverseStream) on 127.0.0.1 whose wire work
// is done by the official AWS JavaScript building blocks: frames are written by
// @smithy/eventstream-codec and every request's SigV4 signature is checked by
// re-signing it with @smithy/signature-v4. Our C++ fake shares the gateway's codec
// and signer, so a mistake made on both sides passes there; here it cannot.
//
// Use in a test:   const fake = await startFakeBedrock(); ... fake.requests ...; await fake.close();
// Standalone:      node fake-bedrock.mjs   (prints "FakeBedrock listening: 127.0.0.1:<port>")
//
// Directives in the conversation's text steer the answer:
//   [[throttle]]          429 ThrottlingException, for both operations
//   [[validation]]        400 ValidationException, for both operations
//   [[stream-exception]]  ConverseStream: a few text pieces, then an exception frame
//                         (modelStreamErrorException, or the type after a colon:
//                         [[stream-exception:throttlingException]]) and the end of the body
//   [[stream-error]]      the same with the generic frame (:message-type "error")
//   [[stream-truncated]]  every piece and contentBlockStop, then the body ends: no
//                         messageStop, so the answer is incomplete
//   [[odd-frames]]        a complete answer whose frames also carry headers of every
//                         value type, with an unknown event type among them

import { createHash, randomUUID } from "node:crypto";
import http from "node:http";
import { pathToFileURL } from "node:url";

import { Sha256 } from "@aws-crypto/sha256-js";
import { EventStreamCodec, Int64 } from "@smithy/eventstream-codec";
import { SignatureV4 } from "@smithy/signature-v4";
import { fromUtf8, toUtf8 } from "@smithy/util-utf8";

export const TEST_CREDENTIALS = Object.freeze({
  accessKeyId: "AKIAVELKORACONFORM01",
  secretAccessKey: "conform/Secret+Key/for+the/official+signer0",
  sessionToken: "IQoJb3JpZ2luX2VjEConformSessionToken//////////wEaCXVzLWVhc3QtMSJH",
});

// Several pieces, a multi-byte UTF-8 mix and a four-byte code point, so that a
// piece or frame cut in the middle of a character shows up as a wrong text.
export const REPLY_TEXT = "Hello from the fake — naïve café, 日本語 and 🎉; the end.";

export const STREAM_FAILURE_MESSAGE = "The model stream failed midway (fake).";
export const THROTTLE_MESSAGE = "Too many requests, please wait before trying again.";

// Bedrock models that refuse on-demand invocation by their bare id.
const PROFILE_ONLY = new Set([
  "anthropic.claude-opus-4-6-v1",
  "anthropic.claude-opus-4-5-20251101-v1:0",
  "anthropic.claude-opus-4-20250514-v1:0",
  "anthropic.claude-sonnet-4-20250514-v1:0",
  "anthropic.claude-3-7-sonnet-20250219-v1:0",
  "anthropic.claude-3-5-sonnet-20241022-v2:0",
  "anthropic.claude-3-5-haiku-20241022-v1:0",
]);
const PROFILE_PREFIXES = ["us.", "eu.", "apac.", "jp.", "au.", "ca.", "us-gov.", "global."];

const CONVERSE_KEYS = new Set([
  "messages", "system", "inferenceConfig", "toolConfig", "additionalModelRequestFields",
  "additionalModelResponseFieldPaths", "guardrailConfig", "requestMetadata", "performanceConfig",
  "serviceTier", "outputConfig", "promptVariables",
]);
const INFERENCE_KEYS = new Set(["maxTokens", "temperature", "topP", "stopSequences"]);
const PADDING = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const CLOCK_SKEW_MS = 5 * 60 * 1000;

class AwsError extends Error {
  constructor(status, code, message, service = "com.amazon.bedrock") {
    super(message);
    this.status = status;
    this.code = code;
    this.service = service;
  }
}

const frontEnd = (status, code, message) =>
  new AwsError(status, code, message, "com.amazon.coral.service");
const validation = (message) => new AwsError(400, "ValidationException", message);

function sha256Hex(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

// Header values as they arrived (Node's req.headers trims and folds set-cookie and
// friends its own way); repeated headers joined with "," as SigV4 does.
function rawHeaderMap(rawHeaders) {
  const map = new Map();
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    map.set(name, map.has(name) ? `${map.get(name)},${rawHeaders[i + 1]}` : rawHeaders[i + 1]);
  }
  return map;
}

function parseAuthorization(value) {
  const match = /^AWS4-HMAC-SHA256\s+(.*)$/s.exec(value ?? "");
  if (!match) return null;
  const parts = {};
  for (const item of match[1].split(",")) {
    const eq = item.indexOf("=");
    if (eq > 0) parts[item.slice(0, eq).trim()] = item.slice(eq + 1).trim();
  }
  if (!parts.Credential || !parts.SignedHeaders || !parts.Signature) return null;
  const scope = parts.Credential.split("/");
  if (scope.length !== 5) return null;
  const [accessKeyId, date, region, service, terminator] = scope;
  return {
    accessKeyId, date, region, service, terminator,
    signedHeaders: parts.SignedHeaders.split(";"),
    signedHeadersText: parts.SignedHeaders,
    signature: parts.Signature,
  };
}

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text ?? "");
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

// Checks the request's SigV4 signature by signing the request again, as received,
// with the official signer and the known credentials. Returns the scope's region.
async function verifySignature(req, path, body, credentials, now) {
  const headers = rawHeaderMap(req.rawHeaders);
  const auth = parseAuthorization(headers.get("authorization"));
  if (!auth) {
    throw frontEnd(403, "MissingAuthenticationTokenException", "Missing Authentication Token");
  }
  if (auth.accessKeyId !== credentials.accessKeyId) {
    throw frontEnd(403, "UnrecognizedClientException", "The security token included in the request is invalid.");
  }
  if (auth.service !== "bedrock" || auth.terminator !== "aws4_request") {
    throw frontEnd(403, "InvalidSignatureException",
      `Credential should be scoped to correct service: 'bedrock'. (scope ${auth.date}/${auth.region}/${auth.service}/${auth.terminator})`);
  }
  for (const required of ["host", "x-amz-date"]) {
    if (!auth.signedHeaders.includes(required)) {
      throw frontEnd(403, "InvalidSignatureException", `'${required}' must be a signed header.`);
    }
  }
  for (const name of auth.signedHeaders) {
    if (!headers.has(name)) {
      throw frontEnd(403, "InvalidSignatureException", `Signed header '${name}' is missing from the request.`);
    }
  }
  const signingDate = parseAmzDate(headers.get("x-amz-date"));
  if (!signingDate || auth.date !== headers.get("x-amz-date").slice(0, 8)) {
    throw frontEnd(403, "InvalidSignatureException",
      `Date in Credential scope does not match YYYYMMDD from ISO-8601 version of date from HTTP: '${auth.date}' != '${headers.get("x-amz-date")}'`);
  }
  if (Math.abs(now - signingDate.getTime()) > CLOCK_SKEW_MS) {
    throw frontEnd(403, "InvalidSignatureException", `Signature expired: ${headers.get("x-amz-date")} is outside the 5-minute window.`);
  }
  const token = headers.get("x-amz-security-token");
  if (credentials.sessionToken) {
    if (token !== credentials.sessionToken || !auth.signedHeaders.includes("x-amz-security-token")) {
      throw frontEnd(403, "UnrecognizedClientException", "The security token included in the request is invalid.");
    }
  } else if (token !== undefined) {
    throw frontEnd(403, "UnrecognizedClientException", "The security token included in the request is invalid.");
  }
  const contentHash = headers.get("x-amz-content-sha256");
  if (contentHash !== undefined && contentHash !== sha256Hex(body)) {
    throw frontEnd(400, "InvalidSignatureException", "The provided 'x-amz-content-sha256' header does not match what was computed.");
  }

  const toSign = {};
  for (const name of auth.signedHeaders) toSign[name] = headers.get(name);
  const signer = new SignatureV4({
    credentials,
    region: auth.region,
    service: "bedrock",
    sha256: Sha256,
    applyChecksum: false,
  });
  const signed = await signer.sign(
    {
      method: req.method,
      protocol: "http:",
      hostname: headers.get("host") ?? "",
      path,
      query: {},
      headers: toSign,
      body: new Uint8Array(body),
    },
    { signingDate, signingRegion: auth.region, signableHeaders: new Set(auth.signedHeaders) },
  );
  const expected = parseAuthorization(signed.headers.authorization);
  if (expected.signedHeadersText !== auth.signedHeadersText || expected.signature !== auth.signature) {
    throw frontEnd(403, "InvalidSignatureException",
      "The request signature we calculated does not match the signature you provided. Check your AWS Secret Access Key and signing method. " +
      `(expected SignedHeaders=${expected.signedHeadersText}, Signature=${expected.signature}; ` +
      `got SignedHeaders=${auth.signedHeadersText}, Signature=${auth.signature})`);
  }
  return auth.region;
}

// The bare foundation-model id behind a model id, or a ValidationException.
function resolveModel(modelId) {
  const prefix = PROFILE_PREFIXES.find((p) => modelId.startsWith(p));
  const base = prefix ? modelId.slice(prefix.length) : modelId;
  if (!/^anthropic\.[A-Za-z0-9.:-]+$/.test(base)) {
    throw validation("The provided model identifier is invalid.");
  }
  if (!prefix && PROFILE_PREFIXES.some((p) => base.startsWith(p))) {
    throw validation("The provided model identifier is invalid.");
  }
  if (!prefix && PROFILE_ONLY.has(base)) {
    throw validation(
      `Invocation of model ID ${base} with on-demand throughput isn\u2019t supported. Retry your request with the ID or ARN of an inference profile that contains this model.`);
  }
  return { base, profile: prefix ? modelId : null };
}

// The checks the service makes on a Converse body that a client can get wrong.
function checkConverseBody(body) {
  let request;
  try {
    request = JSON.parse(body.toString("utf8"));
  } catch {
    throw new AwsError(400, "SerializationException", "Unable to parse the request body as JSON.");
  }
  if (request === null || typeof request !== "object" || Array.isArray(request)) {
    throw new AwsError(400, "SerializationException", "The request body must be a JSON object.");
  }
  for (const key of Object.keys(request)) {
    if (!CONVERSE_KEYS.has(key)) throw validation(`extraneous key [${key}] is not permitted`);
  }
  const { messages, system, inferenceConfig } = request;
  if (!Array.isArray(messages) || messages.length === 0) {
    throw validation("A conversation must start with a user message. Try again with a conversation that starts with a user message.");
  }
  messages.forEach((message, i) => {
    const expectedRole = i % 2 === 0 ? "user" : "assistant";
    if (message?.role !== expectedRole) {
      throw validation("A conversation must alternate between user and assistant roles. Make sure the conversation alternates between user and assistant roles and try again.");
    }
    if (!Array.isArray(message.content) || message.content.length === 0) {
      throw validation(`The content field in the Message object at messages.${i} is empty. Add a ContentBlock object to the content field and try again.`);
    }
    message.content.forEach((block, j) => {
      if (typeof block?.text !== "string" || Object.keys(block).length !== 1) {
        throw validation(`messages.${i}.content.${j}: exactly one member of the ContentBlock union must be set`);
      }
      if (block.text.trim() === "") {
        throw validation(`The text field in the ContentBlock object at messages.${i}.content.${j} is blank. Add text to the text field, and try again.`);
      }
    });
  });
  if (system !== undefined) {
    if (!Array.isArray(system)) throw validation("system must be a list of SystemContentBlock");
    system.forEach((block, i) => {
      if (typeof block?.text !== "string" || block.text.length === 0) {
        throw validation(`1 validation error detected: Value at 'system.${i + 1}.member.text' failed to satisfy constraint: Member must have length greater than or equal to 1`);
      }
    });
  }
  if (inferenceConfig !== undefined) {
    for (const key of Object.keys(inferenceConfig)) {
      if (!INFERENCE_KEYS.has(key)) throw validation(`extraneous key [${key}] is not permitted`);
    }
  }
  return request;
}

function conversationText(request) {
  const texts = (request.system ?? []).map((b) => b.text);
  for (const message of request.messages) for (const block of message.content) texts.push(block.text);
  return texts.join("\n");
}

// The ConverseStream answer a conversation asks for through its directive.
function streamShape(text) {
  const exception = /\[\[stream-exception(?::([A-Za-z]+))?\]\]/.exec(text);
  if (exception) return { kind: "exception", exceptionType: exception[1] ?? "modelStreamErrorException" };
  if (text.includes("[[stream-error]]")) return { kind: "error" };
  if (text.includes("[[stream-truncated]]")) return { kind: "truncated" };
  if (text.includes("[[odd-frames]]")) return { kind: "odd-frames" };
  return { kind: "complete" };
}

// Pieces of one to six code points: never a cut inside a character.
export function replyPieces(text = REPLY_TEXT) {
  const points = Array.from(text);
  const pieces = [];
  for (let i = 0, n = 1; i < points.length; n = (n % 6) + 1) {
    pieces.push(points.slice(i, i + n).join(""));
    i += n;
  }
  return pieces;
}

const padding = (n) => PADDING.slice(0, 1 + (n % PADDING.length));

export async function startFakeBedrock({ credentials = TEST_CREDENTIALS, host = "127.0.0.1" } = {}) {
  const codec = new EventStreamCodec(toUtf8, fromUtf8);
  const requests = [];
  let padCounter = 0;

  const eventFrame = (eventType, payload) =>
    codec.encode({
      headers: {
        ":event-type": { type: "string", value: eventType },
        ":content-type": { type: "string", value: "application/json" },
        ":message-type": { type: "string", value: "event" },
      },
      body: fromUtf8(JSON.stringify({ ...payload, p: padding(padCounter++) })),
    });
  const exceptionFrame = (exceptionType, payload) =>
    codec.encode({
      headers: {
        ":exception-type": { type: "string", value: exceptionType },
        ":content-type": { type: "string", value: "application/json" },
        ":message-type": { type: "string", value: "exception" },
      },
      body: fromUtf8(JSON.stringify(payload)),
    });

  function sendError(res, error) {
    const body = JSON.stringify({ message: error.message });
    res.writeHead(error.status, {
      "Content-Type": "application/json",
      "Content-Length": Buffer.byteLength(body),
      "x-amzn-RequestId": randomUUID(),
      "x-amzn-ErrorType": `${error.code}:http://internal.amazon.com/coral/${error.service}/`,
    });
    res.end(body);
  }

  function answerWhole(res) {
    const body = JSON.stringify({
      output: { message: { role: "assistant", content: [{ text: REPLY_TEXT }] } },
      stopReason: "end_turn",
      usage: { inputTokens: 21, outputTokens: 17, totalTokens: 38 },
      metrics: { latencyMs: 42 },
    });
    res.writeHead(200, {
      "Content-Type": "application/json",
      "Content-Length": Buffer.byteLength(body),
      "x-amzn-RequestId": randomUUID(),
    });
    res.end(body);
  }

  // Headers of every event-stream value type, which a reader must step over by width
  // even though Bedrock itself only sends strings.
  const oddHeaders = () => ({
    "x-true": { type: "boolean", value: true },
    "x-false": { type: "boolean", value: false },
    "x-byte": { type: "byte", value: -2 },
    "x-short": { type: "short", value: -300 },
    "x-integer": { type: "integer", value: 70000 },
    "x-long": { type: "long", value: Int64.fromNumber(2 ** 40) },
    "x-bytes": { type: "binary", value: new Uint8Array([0, 1, 2, 255]) },
    "x-string": { type: "string", value: "naïve" },
    "x-timestamp": { type: "timestamp", value: new Date(1700000000000) },
    "x-uuid": { type: "uuid", value: "12345678-1234-5678-1234-567812345678" },
  });

  // The frames of one ConverseStream answer, shaped by the prompt's directive.
  function streamFrames(shape) {
    const odd = shape.kind === "odd-frames";
    const event = (type, payload) => {
      if (!odd) return eventFrame(type, payload);
      const frame = codec.decode(eventFrame(type, payload));
      return codec.encode({ headers: { ...oddHeaders(), ...frame.headers }, body: frame.body });
    };
    const frames = [event("messageStart", { role: "assistant" })];
    const pieces = replyPieces();
    const failing = ["exception", "error"].includes(shape.kind);
    for (const [i, piece] of (failing ? pieces.slice(0, 3) : pieces).entries()) {
      frames.push(event("contentBlockDelta", { contentBlockIndex: 0, delta: { text: piece } }));
      if (odd && i === 1) frames.push(event("someFutureEvent", { contentBlockIndex: 0, novelty: { a: [1] } }));
    }
    if (shape.kind === "exception") {
      frames.push(exceptionFrame(shape.exceptionType, {
        message: STREAM_FAILURE_MESSAGE,
        originalStatusCode: 500,
        originalMessage: "internal model failure",
      }));
      return frames;
    }
    if (shape.kind === "error") {
      frames.push(codec.encode({
        headers: {
          ":message-type": { type: "string", value: "error" },
          ":error-code": { type: "string", value: "InternalFailure" },
          ":error-message": { type: "string", value: STREAM_FAILURE_MESSAGE },
        },
        body: new Uint8Array(0),
      }));
      return frames;
    }
    frames.push(event("contentBlockStop", { contentBlockIndex: 0 }));
    if (shape.kind === "truncated") return frames;
    frames.push(event("messageStop", { stopReason: "end_turn" }));
    frames.push(event("metadata", {
      usage: { inputTokens: 21, outputTokens: 17, totalTokens: 38 },
      metrics: { latencyMs: 42 },
    }));
    return frames;
  }

  // Frames go out in uneven writes: some split inside a frame, some several to a
  // write, so the reader's reassembly is exercised the way a real connection does.
  async function answerStream(res, shape) {
    res.writeHead(200, {
      "Content-Type": "application/vnd.amazon.eventstream",
      "x-amzn-RequestId": randomUUID(),
    });
    const bytes = Buffer.concat(streamFrames(shape).map((f) => Buffer.from(f)));
    const tick = () => new Promise((resolve) => setTimeout(resolve, 2));
    for (let offset = 0, i = 0; offset < bytes.length; i++) {
      const size = [7, 61, 1, 230, 159, 3, 400][i % 7];
      res.write(bytes.subarray(offset, offset + size));
      offset += size;
      await tick();
    }
    res.end();
  }

  async function handle(req, res, body) {
    const record = { method: req.method, path: req.url, headers: req.headers, body: null };
    requests.push(record);
    try {
      const match = /^\/model\/([^/?#]+)\/(converse|converse-stream)$/.exec(req.url);
      if (req.method !== "POST" || !match) {
        throw new AwsError(404, "UnknownOperationException", `No operation for ${req.method} ${req.url}`);
      }
      record.operation = match[2];
      record.signingRegion = await verifySignature(req, req.url, body, credentials, Date.now());
      record.signatureValid = true;
      record.modelId = decodeURIComponent(match[1]);
      record.model = resolveModel(record.modelId);
      const request = checkConverseBody(body);
      record.body = request;
      const text = conversationText(request);
      if (text.includes("[[throttle]]")) {
        throw new AwsError(429, "ThrottlingException", THROTTLE_MESSAGE);
      }
      if (text.includes("[[validation]]")) {
        throw new AwsError(400, "ValidationException", "Input is too long for requested model.");
      }
      // Recorded before the answer goes out: the client may be done with it before
      // this handler resumes.
      record.status = 200;
      if (record.operation === "converse") {
        answerWhole(res);
      } else {
        await answerStream(res, streamShape(text));
      }
    } catch (error) {
      if (!(error instanceof AwsError)) throw error;
      record.status = error.status;
      record.error = { code: error.code, message: error.message };
      sendError(res, error);
    }
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      handle(req, res, Buffer.concat(chunks)).catch((error) => {
        if (!res.headersSent) sendError(res, new AwsError(500, "InternalServerException", String(error)));
        else res.destroy(error);
      });
    });
  });
  // The gateway's client may send "Expect: 100-continue" for larger bodies.
  server.on("checkContinue", (req, res) => {
    res.writeContinue();
    server.emit("request", req, res);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, host, resolve);
  });
  const { port } = server.address();
  return {
    port,
    url: `http://${host}:${port}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const fake = await startFakeBedrock();
  console.log(`FakeBedrock listening: 127.0.0.1:${fake.port}`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

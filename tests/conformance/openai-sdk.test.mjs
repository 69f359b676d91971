// The gateway as outside clients meet it: the unmodified official OpenAI Node client
// in front, and behind it a Bedrock fake whose frames and signature checks come from
// the official AWS event-stream codec and SigV4 signer (fake-bedrock.mjs).
//
// Needs VELKORA_GATEWAY (path of velkora-gateway) and node_modules from `npm ci`.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import OpenAI from "openai";

import {
  REPLY_TEXT,
  STREAM_FAILURE_MESSAGE,
  TEST_CREDENTIALS,
  replyPieces,
  startFakeBedrock,
} from "./fake-bedrock.mjs";

const GATEWAY = process.env.VELKORA_GATEWAY;
const ON_DEMAND_MODEL = "anthropic.claude-3-haiku-20240307-v1:0";
const PROFILE_MODEL = "anthropic.claude-opus-4-6-v1";
const STARTUP_TIMEOUT_MS = 30_000;

// Settings and AWS files in a private folder; nothing of the user's environment
// (profiles, keys, bearer tokens, region) may leak into the gateway.
async function writeGatewayFiles(folder, credentials) {
  const configHome = path.join(folder, "config");
  await mkdir(path.join(configHome, "velkora"), { recursive: true });
  await writeFile(
    path.join(configHome, "velkora", "defaults.json"),
    JSON.stringify({
      WebServerModule: { port: 0 },
      AWSBedrockModule: { authMethod: "Profile", profileName: "test", region: "us-east-1" },
    }),
    { mode: 0o600 },
  );
  const awsDir = path.join(folder, "aws");
  await mkdir(awsDir, { recursive: true });
  await writeFile(path.join(awsDir, "config"), "[profile test]\nregion = us-east-1\n", { mode: 0o600 });
  await writeFile(
    path.join(awsDir, "credentials"),
    "[test]\n" +
      `aws_access_key_id = ${credentials.accessKeyId}\n` +
      `aws_secret_access_key = ${credentials.secretAccessKey}\n` +
      (credentials.sessionToken ? `aws_session_token = ${credentials.sessionToken}\n` : ""),
    { mode: 0o600 },
  );
  return { configHome, awsDir };
}

function gatewayEnvironment(folder, { configHome, awsDir }, fakeUrl) {
  const env = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!name.startsWith("AWS_") && name !== "XDG_CONFIG_HOME" && name !== "HOME") env[name] = value;
  }
  return {
    ...env,
    HOME: folder,
    XDG_CONFIG_HOME: configHome,
    AWS_CONFIG_FILE: path.join(awsDir, "config"),
    AWS_SHARED_CREDENTIALS_FILE: path.join(awsDir, "credentials"),
    AWS_ENDPOINT_URL_BEDROCK_RUNTIME: fakeUrl,
    AWS_EC2_METADATA_DISABLED: "true",
  };
}

// Starts the gateway and resolves with its port once it says it is listening.
function startGateway(env) {
  const child = spawn(GATEWAY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  // A runner that ends early (timeout, uncaught failure) must not leave it behind.
  const reap = () => child.kill("SIGKILL");
  process.once("exit", reap);
  child.once("exit", () => process.removeListener("exit", reap));
  const output = { stdout: "", stderr: "" };
  child.stdout.setEncoding("utf8").on("data", (text) => (output.stdout += text));
  child.stderr.setEncoding("utf8");
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`velkora-gateway did not start:\n${output.stderr}`)),
      STARTUP_TIMEOUT_MS,
    );
    child.stderr.on("data", (text) => {
      output.stderr += text;
      const match = /WebServer started: 127\.0\.0\.1:(\d+)/.exec(output.stderr);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`velkora-gateway exited (${code ?? signal}) before listening:\n${output.stderr}`));
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
  return { child, output, port };
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill("SIGKILL"), 10_000);
    child.once("exit", () => {
      clearTimeout(force);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

// Temporary credentials (a signed X-Amz-Security-Token) and long-term keys sign differently.
const CREDENTIAL_KINDS = [
  ["session credentials", TEST_CREDENTIALS],
  ["long-term keys", { accessKeyId: "AKIAVELKORACONFORM02", secretAccessKey: "wJalrXUtnFEMI/K7MDENG+bPxRfiCYconformKEY" }],
];

// Adds to the current suite: a fake Bedrock that accepts `fakeCredentials`, a gateway
// whose AWS profile holds `gatewayCredentials`, and an OpenAI client for that gateway;
// all three made before the suite's tests and stopped after them.
function useGatewayOverFake(gatewayCredentials, fakeCredentials = gatewayCredentials) {
  const env = {};
  before(async () => {
    assert.ok(GATEWAY, "VELKORA_GATEWAY must name the velkora-gateway executable");
    env.folder = await mkdtemp(path.join(tmpdir(), "velkora-conform-"));
    env.fake = await startFakeBedrock({ credentials: fakeCredentials });
    const files = await writeGatewayFiles(env.folder, gatewayCredentials);
    env.gateway = startGateway(gatewayEnvironment(env.folder, files, env.fake.url));
    const port = await env.gateway.port;
    env.client = new OpenAI({ baseURL: `http://127.0.0.1:${port}/v1`, apiKey: "sk-conformance", maxRetries: 0 });
  });
  after(async () => {
    if (env.gateway) await stopProcess(env.gateway.child);
    if (env.fake) await env.fake.close();
    if (env.folder) await rm(env.folder, { recursive: true, force: true });
    // A sanitizer build reports memory and UB faults on stderr, not in its answers.
    if (env.gateway) assert.doesNotMatch(env.gateway.output.stderr, /AddressSanitizer|LeakSanitizer|runtime error:/);
  });
  return env;
}

for (const [kind, credentials] of CREDENTIAL_KINDS) describe(`official OpenAI client, velkora-gateway, official-codec Bedrock fake (${kind})`, () => {
  const env = useGatewayOverFake(credentials);

  // What the fake saw for the latest Bedrock call of a test.
  const lastBedrockRequest = () => env.fake.requests.at(-1);

  const assertSignedAndAccepted = (request) => {
    assert.ok(request, "the gateway never reached the fake Bedrock");
    assert.equal(request.signatureValid, true, request.error?.message);
    assert.equal(request.signingRegion, "us-east-1");
  };

  test("models.list() gives the catalogue", async () => {
    const ids = [];
    for await (const model of env.client.models.list()) {
      assert.equal(model.object, "model");
      assert.equal(model.owned_by, "AWS Bedrock");
      ids.push(model.id);
    }
    assert.equal(ids.length, 14);
    assert.equal(ids[0], PROFILE_MODEL);
    assert.ok(ids.includes(ON_DEMAND_MODEL));
    assert.equal(new Set(ids).size, ids.length);
  });

  test("whole chat completion: text, role, finish reason, id; Converse request signed and well formed", async () => {
    const completion = await env.client.chat.completions.create({
      model: ON_DEMAND_MODEL,
      messages: [
        { role: "system", content: "You are terse." },
        { role: "user", content: "Say hello." },
      ],
    });
    assert.match(completion.id, /^chatcmpl-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
    assert.equal(completion.object, "chat.completion");
    assert.equal(completion.model, ON_DEMAND_MODEL);
    assert.equal(completion.choices.length, 1);
    const [choice] = completion.choices;
    assert.equal(choice.index, 0);
    assert.equal(choice.message.role, "assistant");
    assert.equal(choice.message.content, REPLY_TEXT);
    assert.equal(choice.finish_reason, "stop");

    const request = lastBedrockRequest();
    assertSignedAndAccepted(request);
    assert.equal(request.operation, "converse");
    // The model id is one path segment, its ":" percent-encoded as the AWS SDKs do.
    assert.equal(request.path, "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse");
    assert.equal(request.status, 200);
    assert.deepEqual(request.body.system, [{ text: "You are terse." }]);
    assert.deepEqual(request.body.messages, [{ role: "user", content: [{ text: "Say hello." }] }]);
  });

  // Bodies whose bytes a signer or JSON writer can get wrong: escapes, multi-byte
  // and four-byte characters, U+2028, and one large enough to go out in many writes.
  const PROMPTS = [
    ["escapes and multi-byte text", "You \"quote\" \\ me", "Say \"hi\" back:\n\tnaïve café 日本語 🎉 \u2028 \u0001 end"],
    ["a 300 KB prompt", "Be brief.", "large prompt ".repeat(23_000)],
  ];
  for (const [label, system, user] of PROMPTS) {
    test(`${label}: the body reaches Bedrock intact and correctly signed, whole and streamed`, async () => {
      for (const stream of [false, true]) {
        const before = env.fake.requests.length;
        const messages = [{ role: "system", content: system }, { role: "user", content: user }];
        let text = "";
        if (stream) {
          for await (const chunk of await env.client.chat.completions.create({ model: ON_DEMAND_MODEL, messages, stream })) {
            text += chunk.choices[0]?.delta?.content ?? "";
          }
        } else {
          text = (await env.client.chat.completions.create({ model: ON_DEMAND_MODEL, messages })).choices[0].message.content;
        }
        assert.equal(text, REPLY_TEXT);
        const calls = env.fake.requests.slice(before);
        assert.equal(calls.length, 1);
        assertSignedAndAccepted(calls[0]);
        assert.deepEqual(calls[0].body.system, [{ text: system }]);
        assert.deepEqual(calls[0].body.messages, [{ role: "user", content: [{ text: user }] }]);
      }
    });
  }

  test("streamed chat completion: role first, deltas in order, finish_reason stop", async () => {
    const stream = await env.client.chat.completions.create({
      model: ON_DEMAND_MODEL,
      messages: [{ role: "user", content: "Stream to me." }],
      stream: true,
    });
    const chunks = [];
    for await (const chunk of stream) chunks.push(chunk);

    assert.ok(chunks.length >= 3, `only ${chunks.length} chunks`);
    const ids = new Set(chunks.map((c) => c.id));
    assert.equal(ids.size, 1);
    assert.match([...ids][0], /^chatcmpl-/);
    for (const chunk of chunks) {
      assert.equal(chunk.object, "chat.completion.chunk");
      assert.equal(chunk.model, ON_DEMAND_MODEL);
      assert.equal(chunk.created, chunks[0].created);
      assert.equal(chunk.choices.length, 1);
      assert.equal(chunk.choices[0].index, 0);
    }
    assert.equal(chunks[0].choices[0].delta.role, "assistant");
    const last = chunks.at(-1);
    assert.equal(last.choices[0].finish_reason, "stop");
    assert.deepEqual(last.choices[0].delta, {});
    for (const chunk of chunks.slice(0, -1)) assert.equal(chunk.choices[0].finish_reason ?? null, null);

    const pieces = chunks.map((c) => c.choices[0].delta.content).filter((p) => p !== undefined);
    assert.deepEqual(pieces, replyPieces());
    assert.equal(pieces.join(""), REPLY_TEXT);

    const request = lastBedrockRequest();
    assertSignedAndAccepted(request);
    assert.equal(request.operation, "converse-stream");
    assert.equal(request.path, "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse-stream");
    assert.equal(request.body.system, undefined, "no system prompt means no \"system\" member");
  });

  test("throttled whole request: the client raises an APIError with status 429", async () => {
    const before = env.fake.requests.length;
    await assert.rejects(
      env.client.chat.completions.create({
        model: ON_DEMAND_MODEL,
        messages: [{ role: "user", content: "Please [[throttle]] me." }],
      }),
      (error) => {
        assert.ok(error instanceof OpenAI.APIError, `not an APIError: ${error}`);
        assert.equal(error.status, 429);
        assert.equal(typeof error.message, "string");
        return true;
      },
    );
    const calls = env.fake.requests.slice(before);
    assert.ok(calls.length >= 1);
    for (const call of calls) {
      assertSignedAndAccepted(call);
      assert.equal(call.error.code, "ThrottlingException");
    }
  });

  // A stream that fails before Bedrock opened it answers with the failure's status, so
  // the client raises its typed error (and could retry a 429) before any iteration.
  const STREAM_REFUSALS = [
    ["throttling", ON_DEMAND_MODEL, "Please [[throttle]] me.", OpenAI.RateLimitError, 429],
    ["an unknown model", "gpt-4o", "Hello?", OpenAI.NotFoundError, 404],
    ["a request Bedrock refuses", ON_DEMAND_MODEL, "Too long [[validation]]", OpenAI.BadRequestError, 400],
  ];
  for (const [label, model, content, ErrorType, status] of STREAM_REFUSALS) {
    test(`a stream refused before it starts (${label}): create() rejects with ${ErrorType.name} ${status}`, async () => {
      await assert.rejects(
        env.client.chat.completions.create({ model, messages: [{ role: "user", content }], stream: true }),
        (error) => {
          assert.ok(error instanceof ErrorType, `not a ${ErrorType.name}: ${error}`);
          assert.equal(error.status, status);
          assert.equal(typeof error.message, "string");
          return true;
        },
      );
    });
  }

  // Streamed answers that fail after they began: the status (200) is out before the
  // failure, so the error event is all the client gets, and its iteration must throw
  // rather than end as if the answer were whole.
  const STREAM_FAILURES = [
    ["an exception frame mid-stream (modelStreamErrorException)", "[[stream-exception]]", 3],
    ["an exception frame mid-stream (throttlingException)", "[[stream-exception:throttlingException]]", 3],
    ["a generic error frame mid-stream", "[[stream-error]]", 3],
    ["a body that ends without messageStop", "[[stream-truncated]]", replyPieces().length],
  ];
  for (const [label, directive, piecesBefore] of STREAM_FAILURES) {
    test(`${label}: the client's iteration throws an APIError after the pieces sent`, async () => {
      const stream = await env.client.chat.completions.create({
        model: ON_DEMAND_MODEL,
        messages: [{ role: "user", content: `Fail ${directive}` }],
        stream: true,
      });
      const received = [];
      await assert.rejects(
        (async () => {
          for await (const chunk of stream) {
            const piece = chunk.choices?.[0]?.delta?.content;
            if (piece !== undefined) received.push(piece);
            assert.notEqual(chunk.choices?.[0]?.finish_reason, "stop", "a failed answer must not look complete");
          }
        })(),
        (error) => {
          assert.ok(error instanceof OpenAI.APIError, `not an APIError: ${error}`);
          assert.ok(error.message.length > 0);
          return true;
        },
      );
      assert.deepEqual(received, replyPieces().slice(0, piecesBefore));
      assertSignedAndAccepted(lastBedrockRequest());
    });
  }

  test("frames with headers of every value type and an unknown event still give the whole answer", async () => {
    let text = "";
    let finish;
    for await (const chunk of await env.client.chat.completions.create({
      model: ON_DEMAND_MODEL,
      messages: [{ role: "user", content: "Odd frames [[odd-frames]]" }],
      stream: true,
    })) {
      text += chunk.choices[0]?.delta?.content ?? "";
      finish = chunk.choices[0]?.finish_reason ?? finish;
    }
    assert.equal(text, REPLY_TEXT);
    assert.equal(finish, "stop");
  });

  test("a model served only through inference profiles reaches Bedrock by its us. profile id", async () => {
    for (const stream of [false, true]) {
      const before = env.fake.requests.length;
      const messages = [{ role: "user", content: `Profile please (stream ${stream}).` }];
      if (stream) {
        let text = "";
        for await (const chunk of await env.client.chat.completions.create({ model: PROFILE_MODEL, messages, stream })) {
          text += chunk.choices[0]?.delta?.content ?? "";
        }
        assert.equal(text, REPLY_TEXT);
      } else {
        const completion = await env.client.chat.completions.create({ model: PROFILE_MODEL, messages });
        assert.equal(completion.choices[0].message.content, REPLY_TEXT);
        assert.equal(completion.model, PROFILE_MODEL);
      }
      const calls = env.fake.requests.slice(before);
      assert.equal(calls.length, 1);
      const [call] = calls;
      assertSignedAndAccepted(call);
      assert.equal(call.modelId, "us.anthropic.claude-opus-4-6-v1");
      assert.equal(call.path, `/model/us.anthropic.claude-opus-4-6-v1/${stream ? "converse-stream" : "converse"}`);
      assert.equal(call.status, 200);
    }
  });
});

// The control: a gateway signing with a secret the fake does not hold must be refused
// by the official signer's check, and the client must see the refusal, never an answer.
describe("official OpenAI client, velkora-gateway, fake Bedrock holding another secret", () => {
  const env = useGatewayOverFake(
    { ...TEST_CREDENTIALS, secretAccessKey: `${TEST_CREDENTIALS.secretAccessKey}-rotated` },
    TEST_CREDENTIALS,
  );

  test("a whole request and a stream both fail with PermissionDeniedError 403", async () => {
    const messages = [{ role: "user", content: "Hello?" }];
    for (const stream of [false, true]) {
      await assert.rejects(env.client.chat.completions.create({ model: ON_DEMAND_MODEL, messages, stream }), (error) => {
        assert.ok(error instanceof OpenAI.PermissionDeniedError, `not a PermissionDeniedError: ${error}`);
        assert.equal(error.status, 403);
        return true;
      });
    }
    assert.ok(env.fake.requests.length >= 2);
    for (const request of env.fake.requests) {
      assert.equal(request.error?.code, "InvalidSignatureException");
      assert.notEqual(request.signatureValid, true);
    }
  });
});

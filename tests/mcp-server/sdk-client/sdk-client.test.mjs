// The built MCP server driven by the official MCP TypeScript SDK, as an
// assistant's host drives it: over stdio, started with the SDK's default
// environment (HOME, LOGNAME, PATH, SHELL, TERM and USER only, as a user's
// first client configuration does), so the server must find the desktop
// session itself. The still-capture application is played by the fake program
// (installed and signed with the build's key) and Tarvo Menu's report is
// posted by a signed copy of tarvo-mcp-fake-menu.
//
// Runs inside in-desktop-session.sh, whose /run/user/<uid> holds this test's
// session bus and a user manager that exports the harness's display.
// Environment: TARVO_MCP_SERVER, TARVO_FAKE_APP, TARVO_MCP_FAKE_MENU,
// TARVO_SIGN_TOOL, TARVO_SIGNING_KEY, TARVO_TEST_RUNTIME_DIR.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { setTimeout as sleep } from 'node:timers/promises';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, DEFAULT_INHERITED_ENV_VARS } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';

const server = process.env.TARVO_MCP_SERVER;
const OUR_VERSIONS = ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];
const STARTED = 'The capture and upload process has started. Please wait a moment, then use the ' +
  'get-captured-image tool to retrieve the URL and image.';
const NOT_COMPLETE = 'The capture may not be complete yet. Please wait a little longer and try using the ' +
  'get-captured-image tool again to retrieve the URL and image.';
// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC', 'base64');

const runtimeDir = process.env.TARVO_TEST_RUNTIME_DIR;
assert.ok(runtimeDir, 'run this test through in-desktop-session.sh, which gives it a desktop session of its own');

// The server finds everything under HOME: the SDK passes HOME on, so the test's
// own home stands in for the user's. Nothing else of this environment reaches it.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-mcp-sdk-'));
process.env.HOME = root;
const dataHome = path.join(root, '.local', 'share');
const captures = path.join(root, '.cache', 'com.tarvo.mac', 'Captures');
// The helpers this test starts itself see the same folders as the server.
const env = { ...process.env };
for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_DIRS']) delete env[name];
const record = path.join(root, 'still-capture.jsonl');
// The memory the server may reach while it decides about a file larger than this
// is no proof of anything: the file itself must never be held.
const BIG_FILE_BYTES = 200 * 1024 * 1024;
let client;
let transport;
let windowProcess;
let fakeMenu;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { env, encoding: 'utf8', ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// A copy of `program` in its own folder with a desktop entry, signed as the build signs its installs.
function install(bundleId, program, config) {
  const folder = path.join(dataHome, 'tarvo-installs', bundleId);
  fs.mkdirSync(folder, { recursive: true });
  const executable = path.join(folder, path.basename(program));
  fs.copyFileSync(program, executable);
  fs.chmodSync(executable, 0o755);
  if (config) {
    // Beside the folder: a signed folder holds only what its manifest lists.
    fs.writeFileSync(`${folder}.tarvo-fake-app.json`, JSON.stringify(config));
  }
  const applications = path.join(dataHome, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(path.join(applications, `${bundleId}.desktop`),
    `[Desktop Entry]\nType=Application\nName=${bundleId}\nExec="${executable}" %U\nX-Tarvo-Version=1.0.0\n`);
  run(process.env.TARVO_SIGN_TOOL, ['--key', process.env.TARVO_SIGNING_KEY, '--identifier', bundleId,
    '--team', 'K3P8R2V6N4', '--version', '1.0.0', folder]);
  return executable;
}

// Tarvo Menu's report, posted by the signed fake Tarvo Menu, which stays until
// `done` closes its input: the server checks the poster's signature while it runs.
async function postAsMenu(args) {
  const child = spawn(fakeMenu, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  for (let i = 0; i < 400 && !output.includes('posted\n') && child.exitCode === null; ++i) await sleep(25);
  assert.ok(output.includes('posted\n'), 'the fake Tarvo Menu did not post');
  return { done: async () => { child.stdin.end(); assert.equal(await exited, 0); } };
}

function recordedUrls() {
  if (!fs.existsSync(record)) return [];
  return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    .filter((call) => call.method === 'Open').flatMap((call) => call.uris);
}

async function waitForUrls(count) {
  for (let i = 0; i < 200 && recordedUrls().length < count; ++i) await sleep(50);
  return recordedUrls();
}

function text(result) {
  return result.content.map((item) => item.text);
}

// A client and the server it started, with nothing but the SDK's default environment.
async function connect() {
  const started = new StdioClientTransport({ command: server, args: [], stderr: 'pipe' });
  started.stderr?.on('data', () => {});
  const failures = [];
  const connected = new Client({ name: 'ci', version: '0' });
  connected.onerror = (error) => failures.push(error);
  await connected.connect(started);
  assert.deepEqual(failures, []);
  return { client: connected, transport: started };
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; ++bit) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A valid PNG of 20,000 x 20,000 black pixels, one bit each, in about 50 KB.
function hugePng() {
  const side = 20000;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 1;
  const rows = zlib.deflateSync(Buffer.alloc(side * (1 + side / 8)), { level: 9 });
  return Buffer.concat([PNG.subarray(0, 8), pngChunk('IHDR', header), pngChunk('IDAT', rows), pngChunk('IEND', Buffer.alloc(0))]);
}

// The most memory the process has held so far, in bytes.
function peakMemory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

before(async () => {
  fs.mkdirSync(captures, { recursive: true });
  install('com.tarvo.mac', process.env.TARVO_FAKE_APP, { name: 'com.tarvo.mac', record, exitAfterMs: 60000 });
  fakeMenu = install('com.tarvo.menu', process.env.TARVO_MCP_FAKE_MENU);

  windowProcess = spawn('xmessage', ['-name', 'tarvoprobe', '-title', 'Tarvo probe window', 'hello'],
    { env, stdio: 'ignore' });

  ({ client, transport } = await connect());
});

after(async () => {
  windowProcess?.kill();
  await transport?.close().catch(() => {});
  // The fake still-capture program holds its bus name until it is told to go.
  const owner = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:com.tarvo.mac'],
  { env, encoding: 'utf8' });
  const pid = /uint32 (\d+)/.exec(owner.stdout ?? '')?.[1];
  if (pid) process.kill(Number(pid), 'SIGTERM');
  fs.rmSync(root, { recursive: true, force: true });
});

test('the server got the SDK\'s default environment and nothing of the desktop session', () => {
  const environment = fs.readFileSync(`/proc/${transport.pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((assignment) => assignment.split('=')[0]);
  assert.ok(environment.length > 0);
  for (const name of environment) {
    assert.ok(DEFAULT_INHERITED_ENV_VARS.includes(name), `the server was given ${name}`);
  }
});

test('identity, capabilities and the protocol versions we claim', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'tarvo', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true } });
  assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes(LATEST_PROTOCOL_VERSION));
  assert.ok(OUR_VERSIONS.includes(LATEST_PROTOCOL_VERSION),
    `the SDK's latest protocol version ${LATEST_PROTOCOL_VERSION} is not one the server accepts`);
});

test('five tools, empty prompts and resources', async () => {
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(tools.map((tool) => tool.name), ['tarvo_capture_and_upload_region',
    'tarvo_capture_and_upload_primary_screen', 'tarvo_capture_and_upload_window', 'tarvo_list_capturable_windows',
    'tarvo_get_captured_image']);
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool).sort(), ['description', 'inputSchema', 'name']);
  }
  assert.deepEqual(tools[0].inputSchema, { type: 'object', properties: {} });
  assert.deepEqual(tools[2].inputSchema, {
    type: 'object',
    properties: { windowId: { description: 'Window ID to capture. Must be an integer', type: 'number' } },
    required: ['windowId'],
  });
  assert.deepEqual((await client.listPrompts()).prompts, []);
  assert.deepEqual((await client.listResources()).resources, []);
});

test('window list shows a mapped window', async () => {
  let lines = [];
  for (let i = 0; i < 100 && !lines.some((line) => line.includes('appName: Xmessage')); ++i) {
    lines = text(await client.callTool({ name: 'tarvo_list_capturable_windows', arguments: {} }));
    if (!lines.some((line) => line.includes('appName: Xmessage'))) await sleep(50);
  }
  assert.ok(lines.some((line) => /^id: \d+, title: .*, appName: Xmessage$/.test(line)), lines.join('\n'));
});

test('capture tools hand their URLs to the still-capture application', async () => {
  const uuid = '[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}';
  const display = await client.callTool({ name: 'tarvo_capture_and_upload_primary_screen', arguments: {} });
  assert.deepEqual(display, { content: [{ type: 'text', text: STARTED }], isError: false });
  await client.callTool({ name: 'tarvo_capture_and_upload_region', arguments: {} });
  await client.callTool({ name: 'tarvo_capture_and_upload_window', arguments: { windowId: 4242 } });
  const urls = await waitForUrls(3);
  assert.match(urls[0], new RegExp(`^tarvo://capture\\?target=display&requestId=${uuid}$`));
  assert.match(urls[1], new RegExp(`^tarvo://capture\\?target=crop&requestId=${uuid}$`));
  assert.match(urls[2], new RegExp(`^tarvo://capture-window\\?windowId=4242&requestId=${uuid}$`));

  const refused = await client.callTool({ name: 'tarvo_capture_and_upload_window', arguments: { windowId: '12345' } });
  assert.deepEqual(refused, { content: [{ type: 'text', text: '`windowId` must be an integer.' }], isError: true });
});

test('get returns the uploaded image once', async () => {
  const urls = await waitForUrls(1);
  const requestId = new URL(urls[0]).searchParams.get('requestId');
  const file = path.join(captures, 'shot.png');
  fs.writeFileSync(file, PNG);
  const menu = await postAsMenu([requestId, file, 'https://tarvo.example/i/sdk']);

  const result = await client.callTool({ name: 'tarvo_get_captured_image', arguments: {} });
  await menu.done();
  assert.equal(result.isError, undefined);
  assert.equal(result.content.length, 2);
  assert.deepEqual(result.content[0], { type: 'text', text: 'https://tarvo.example/i/sdk' });
  assert.equal(result.content[1].type, 'image');
  assert.equal(result.content[1].mimeType, 'image/png');
  assert.deepEqual(Buffer.from(result.content[1].data, 'base64'), PNG);

  const started = Date.now();
  const again = await client.callTool({ name: 'tarvo_get_captured_image', arguments: {} });
  assert.ok(Date.now() - started >= 1900);
  assert.deepEqual(again.content, [{ type: 'text', text: NOT_COMPLETE }]);
});

test('files that are not images within the limits come back as their links alone', async () => {
  const urls = await waitForUrls(3);
  // 200 MiB that start with the PNG signature (a hole reads as zeros), and a real
  // PNG of more pixels than the server decodes.
  const fake = path.join(captures, 'fake.png');
  fs.writeFileSync(fake, PNG.subarray(0, 8));
  fs.truncateSync(fake, BIG_FILE_BYTES);
  const huge = path.join(captures, 'huge.png');
  fs.writeFileSync(huge, hugePng());
  // One report at a time: the fake Tarvo Menu owns the name while its report is taken.
  for (const [index, file, link] of [[1, fake, 'https://tarvo.example/i/fake'], [2, huge, 'https://tarvo.example/i/huge']]) {
    const menu = await postAsMenu([new URL(urls[index]).searchParams.get('requestId'), file, link]);
    const result = await client.callTool({ name: 'tarvo_get_captured_image', arguments: {} });
    await menu.done();
    assert.deepEqual(result.content, [{ type: 'text', text: link }]);
  }
  const peak = peakMemory(transport.pid);
  assert.ok(peak < BIG_FILE_BYTES, `the server reached ${peak} bytes deciding about a ${BIG_FILE_BYTES}-byte file`);
});

test('without a desktop session of ours the tools say so', async () => {
  // A runtime folder others can enter is not ours alone: the server must not trust the bus in it.
  fs.chmodSync(runtimeDir, 0o755);
  let unsessioned;
  try {
    unsessioned = await connect();
    for (const name of ['tarvo_list_capturable_windows', 'tarvo_capture_and_upload_primary_screen',
      'tarvo_get_captured_image']) {
      const result = await unsessioned.client.callTool({ name, arguments: {} });
      assert.equal(result.isError, true, name);
      assert.match(result.content[0].text, /^No desktop session was found for this user, so this tool cannot work: /,
        name);
    }
  } finally {
    fs.chmodSync(runtimeDir, 0o700);
    await unsessioned?.transport.close().catch(() => {});
  }
});

test('an unknown tool is a tool error', async () => {
  const result = await client.callTool({ name: 'TARVO_GET_CAPTURED_IMAGE', arguments: {} });
  assert.deepEqual(result, { content: [{ type: 'text', text: 'Tool not found.' }], isError: true });
});

test('every claimed version is echoed, and the server ends with status 0 when its input closes', async () => {
  for (const version of OUR_VERSIONS) {
    const child = spawn(server, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '0' } } }) + '\n');
    for (let i = 0; i < 200 && !output.includes('\n'); ++i) await sleep(25);
    assert.equal(JSON.parse(output.split('\n')[0]).result.protocolVersion, version);
    child.stdin.end();
    assert.equal(await exited, 0);
  }
});

// The bridge script that the Windows window injects into the page (the
// shared template with the WebView2 transport in it), run in
// Node against a stand-in for window.chrome.webview: calls go out as text
// with an id, answers settle the call with that id, and events reach the
// page's listeners in the order the host sent them. The stand-in runtime of
// webview_win32_test cannot run script, so the script itself is tested here.
//
// usage: node --test bridge_script_test.mjs
//   (WEBVIEW_COMMON_CPP names the source holding the bridge's template,
//    WEBVIEW_BRIDGE_CPP the one holding its WebView2 transport)
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

// A raw string constant of a C++ source, as the compiler reads it.
function constant(file, name) {
  const source = readFileSync(file, 'utf8');
  const found = new RegExp(name + ' = R"js\\(([\\s\\S]*?)\\)js"').exec(source);
  assert.ok(found, name + ' was not found in ' + file);
  return found[1];
}
const template = constant(process.env.WEBVIEW_COMMON_CPP, 'kBridgeTemplate');
const transport = constant(process.env.WEBVIEW_BRIDGE_CPP, 'kTransport');
const NAME = 'testBridge';
// As bridge_script fills it: the transport in its place, then every NAME.
assert.equal(template.split('TRANSPORT').length, 2, 'one place for the transport');
const script = template.replace('TRANSPORT', () => transport).replaceAll('NAME', NAME);

// A page with the script injected: what it posts, and a way to send it
// messages as the host's PostWebMessageAsJson does.
function page() {
  const sent = [];
  const thrown = [];
  let onMessage = null;
  const webview = {
    postMessage(text) { sent.push(text); },
    addEventListener(type, listener) {
      assert.equal(type, 'message');
      onMessage = listener;
    },
  };
  const global = {
    chrome: { webview },
    setTimeout(fn) {
      try { fn(); } catch (error) { thrown.push(error); }
    },
  };
  global.window = global;
  vm.createContext(global);
  vm.runInContext(script, global);
  return {
    window: global,
    bridge: global[NAME],
    sent,
    thrown,
    receive(data) { onMessage({ data }); },
    lastCall() { return JSON.parse(sent[sent.length - 1]); },
  };
}

test('a call goes out as text with a new id and its command and arguments', () => {
  const p = page();
  p.bridge.invoke('get_status', { gamePath: 'C:\\Juegos\\H2' });
  p.bridge.invoke('patch_info');
  const [first, second] = p.sent.map((text) => JSON.parse(text));
  assert.deepEqual(first, { id: first.id, cmd: 'get_status', args: { gamePath: 'C:\\Juegos\\H2' } });
  assert.deepEqual(second, { id: second.id, cmd: 'patch_info' });
  assert.notEqual(first.id, second.id);
});

test('an answer settles the call with its id, once', async () => {
  const p = page();
  const status = p.bridge.invoke('get_status', { gamePath: 'x' });
  const statusId = p.lastCall().id;
  const install = p.bridge.invoke('install', { gamePath: 'x' });
  const installId = p.lastCall().id;
  p.receive({ id: 999, ok: true, value: 'nobody asked' });
  p.receive({ id: installId, ok: false, error: 'el comando «install» necesita el argumento' });
  p.receive({ id: statusId, ok: true, value: { state: 'Pristine', message: 'Listo' } });
  p.receive({ id: statusId, ok: true, value: 'a second answer' });
  assert.deepEqual({ ...(await status) }, { state: 'Pristine', message: 'Listo' });
  await assert.rejects(install, (error) => {
    assert.equal(error.message, 'el comando «install» necesita el argumento');
    return true;
  });
});

test('events reach every listener in the order sent and settle no call', async () => {
  const p = page();
  const seen = [];
  p.bridge.listen((event) => seen.push(['first', event.type, event.number]));
  const call = p.bridge.invoke('install', { gamePath: 'x' });
  const id = p.lastCall().id;
  let settled = false;
  call.then(() => { settled = true; seen.push(['answer']); });
  p.bridge.listen((event) => seen.push(['second', event.type, event.number]));
  p.receive({ event: { type: 'progress', number: 1, id } });
  p.receive({ event: { type: 'progress', number: 2 } });
  await Promise.resolve();
  assert.equal(settled, false, 'an event settled the call');
  p.receive({ id, ok: true, value: { ok: true, message: 'Parche instalado' } });
  await call;
  assert.deepEqual(seen, [
    ['first', 'progress', 1], ['second', 'progress', 1],
    ['first', 'progress', 2], ['second', 'progress', 2],
    ['answer'],
  ]);
});

test('a listener that throws does not keep the event from the others', () => {
  const p = page();
  const seen = [];
  p.bridge.listen(() => { throw new Error('roto'); });
  p.bridge.listen((event) => seen.push(event.type));
  p.receive({ event: { type: 'closeHeld' } });
  assert.deepEqual(seen, ['closeHeld']);
  assert.equal(p.thrown.length, 1);
  assert.equal(p.thrown[0].message, 'roto');
});

test('what is not an answer or an event is ignored', () => {
  const p = page();
  const seen = [];
  p.bridge.listen((event) => seen.push(event));
  for (const data of [null, 'texto', 7, [], { ok: true }]) p.receive(data);
  assert.deepEqual(seen, []);
  assert.throws(() => p.bridge.listen('no es una función'), (error) => error.name === 'TypeError');
});

test('the page cannot replace or change the bridge', () => {
  const p = page();
  const descriptor = Object.getOwnPropertyDescriptor(p.window, NAME);
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.ok(Object.isFrozen(p.bridge));
  assert.deepEqual(Object.keys(p.bridge).sort(), ['invoke', 'listen']);
});

// Browser tests of the installer page (ui/index.html) in Debian's Chromium.
//
// The native shell is replaced by a stand-in `window.hollowmere2Parche`, put in
// place by an init script so it exists before the page's own script runs, as
// the shell's bridge does. Each test gives it a table: command -> reply (or a
// list of replies used in turn, the last one repeating). A reply either
// resolves with a record, rejects with a text or an Error, and can be held back
// until the test releases it, so the busy state can be looked at. The stand-in
// records every call with its argument object, and with it how many frames the
// page had painted since the last click, how many log lines it showed and its
// notice; like the shell's bridge it takes
// listeners (listen) and hands them the events a test emits.
//
// What each state allows comes from the shell's one table (the command
// "state_actions", src/shell/state_actions.cpp, which the desktop's dialogs
// follow too): the stand-in answers it with STATE_ACTIONS, the shell's rows,
// unless a test's table gives its own reply, and leaves that call out of the
// calls it records.
//
// The page is served from a made-up origin through request routing; any other
// request fails the test, since the page must not load anything from outside.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import AxeBuilder from '@axe-core/playwright';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const PAGE_FILE = path.resolve(HERE, '../../ui/index.html');
const ARTIFACTS = path.join(HERE, 'artifacts');
const ORIGIN = 'http://hollowmere2.localhost';
const PAGE_URL = `${ORIGIN}/index.html`;

const ELLIPSIS = '\u2026';
const EM_DASH = '\u2014';

// ---------------------------------------------------------------- stand-in

const reply = (value) => ({ value });
const rejectWith = (text) => ({ reject: text });
const rejectWithError = (text) => ({ rejectError: text });
const held = (r) => ({ ...r, hold: true });

const ROW = (tone, install, restore, suggested, installLabel = 'Instalar parche', verify = false) =>
  ({ tone, install, restore, suggested, installLabel, restoreLabel: 'Restaurar original', verify });
// The shell's table (shell_test checks the C++ side holds these rows).
const STATE_ACTIONS = {
  states: {
    Pristine: ROW('ready', true, false, 'install'),
    PartiallyPatched: ROW('ready', true, true, 'install'),
    OutdatedPatch: ROW('ready', true, true, 'install', 'Actualizar parche'),
    Patched: ROW('ok', false, true, null),
    Unrecognized: ROW('error', false, true, null, 'Instalar parche', true),
    FileMissing: ROW('error', false, true, null, 'Instalar parche', true),
    error: ROW('error', false, false, null),
    GamePathNotFound: ROW('error', false, false, null),
  },
  verifyLabel: 'Verificar en Steam',
};

// Runs inside the page, before its script.
function installStandIn(table) {
  const queues = {};
  for (const [command, replies] of Object.entries(table)) queues[command] = [].concat(replies);
  const calls = [];
  const waiting = [];
  const listeners = [];
  // Frames painted since the last click, counted by a frame callback of our
  // own that runs each frame.
  let frames = 0;
  const count = () => { frames++; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  document.addEventListener('click', () => { frames = 0; }, true);
  const framesAtCall = [];
  const settle = (r, resolve, reject) => {
    if ('reject' in r) reject(r.reject);
    else if ('rejectError' in r) reject(new Error(r.rejectError));
    else resolve(structuredClone(r.value));
  };
  window.hollowmere2Parche = {
    listen(callback) { listeners.push(callback); },
    invoke(command, args) {
      if (command !== 'state_actions') calls.push(args === undefined ? { command } : { command, args: structuredClone(args) });
      if (command !== 'state_actions') framesAtCall.push({ command, frames, busy: document.getElementById('status')?.className,
        logLines: document.getElementById('log')?.children.length,
        notice: document.getElementById('notice')?.hidden === false ? document.getElementById('notice').textContent : null });
      const queue = queues[command];
      const r = !queue ? { reject: 'orden no prevista: ' + command }
        : queue.length > 1 ? queue.shift() : queue[0];
      return new Promise((resolve, reject) => {
        if (r.hold) waiting.push({ command, release: () => settle(r, resolve, reject) });
        else settle(r, resolve, reject);
      });
    },
  };
  window.__standIn = {
    calls,
    framesAtCall,
    emit(event) { for (const listener of listeners) listener(structuredClone(event)); },
    waiting: () => waiting.map((w) => w.command),
    release(command) {
      const i = waiting.findIndex((w) => w.command === command);
      if (i < 0) throw new Error('nothing held for ' + command);
      waiting.splice(i, 1)[0].release();
    },
  };
}

const call = (command, gamePath) =>
  gamePath === undefined ? { command } : { command, args: { gamePath } };

// ---------------------------------------------------------------- page access

const TONES = {
  'rgb(157, 176, 162)': 'plain',
  'rgb(116, 176, 126)': 'ok',
  'rgb(208, 110, 95)': 'err',
};

// Runs inside the page: what the user sees, in a form tests can compare.
function readPage(tones) {
  const $ = (id) => document.getElementById(id);
  const status = $('status');
  return {
    field: $('gamePath').value,
    status: {
      kind: [...status.classList].filter((c) => c !== 'status' && c !== 'two-lines').join(' '),
      text: $('status-text').textContent,
    },
    buttons: {
      detect: !$('btn-detect').disabled,
      install: !$('btn-install').disabled,
      restore: !$('btn-restore').disabled,
    },
    log: [...$('log').children].map((line) => {
      const m = /^\[([^\]]*)\] ([\s\S]*)$/.exec(line.textContent);
      const color = getComputedStyle(line).color;
      return m ? [m[2], tones[color] ?? color] : ['(no stamp) ' + line.textContent, color];
    }),
    version: $('version').textContent,
    calls: window.__standIn ? window.__standIn.calls : null,
  };
}

const read = (page) => page.evaluate(readPage, TONES);

// Polls until the chosen part of the page equals `expected`; on time-out the
// last reading is compared, so the failure shows the difference.
async function eventually(page, expected, pick = (s) => s, timeout = 3000, reader = read) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = pick === null ? await reader(page) : pick(await reader(page));
    if (isDeepStrictEqual(last, expected) || Date.now() > end) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.deepStrictEqual(last, expected);
}

const pickAll = (keys) => (s) => Object.fromEntries(keys.map((k) => [k, s[k]]));

async function waitingFor(page, command) {
  await page.waitForFunction((c) => window.__standIn.waiting().includes(c), command);
}

// Start-up is over once its last call has been answered and the page is no
// longer busy: a status check when a folder was found, otherwise the search.
async function startedUp(page) {
  await eventually(page, true, (s) => !!s.calls && s.status.kind !== 'busy' && s.status.text !== CHECKING &&
    (s.calls.some((c) => c.command === 'get_status') || s.status.text === 'Indica la carpeta del juego.'));
}

const release = (page, command) => page.evaluate((c) => window.__standIn.release(c), command);

// ---------------------------------------------------------------- browser

let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
});

// A browser page costs far more to make than to navigate, so tests share one
// and load the page afresh into it; a test that fixes the clock gets its own,
// since a page keeps its fake clock once installed.
let shared;

async function openSession() {
  const context = await browser.newContext({ timezoneId: 'Europe/Madrid' });
  const session = { context, errors: [], outside: [] };
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === PAGE_URL) {
      // No charset in the header: the document has to declare its own.
      return route.fulfill({ status: 200, contentType: 'text/html', body: fs.readFileSync(PAGE_FILE) });
    }
    session.outside.push(url);
    return route.abort();
  });
  session.page = await context.newPage();
  session.page.on('pageerror', (e) => session.errors.push(String(e)));
  return session;
}

after(async () => {
  await shared?.context.close();
});

// Loads the page with the stand-in answering from `table` (no bridge at all
// when `table` is null), runs `body`, and checks that the page raised no script
// error and asked for nothing but itself.
async function withPage(table, body, options = {}) {
  const own = Boolean(options.time);
  const session = own ? await openSession() : (shared ??= await openSession());
  const { page } = session;
  session.errors.length = 0;
  session.outside.length = 0;
  let standIn;
  try {
    await page.setViewportSize(options.viewport ?? { width: 620, height: 600 });
    await page.emulateMedia({ reducedMotion: options.reducedMotion ?? 'no-preference' });
    if (table) {
      standIn = await page.addInitScript(installStandIn,
        { state_actions: reply(STATE_ACTIONS), ...table });
    }
    if (options.time) await page.clock.setFixedTime(options.time);
    await page.goto(PAGE_URL);
    await body(page);
    assert.deepStrictEqual(session.errors, [], 'script errors in the page');
    assert.deepStrictEqual(session.outside, [], 'requests for anything but the page');
  } finally {
    await standIn?.dispose();
    if (own) await session.context.close();
  }
}

// ---------------------------------------------------------------- fixtures

const GAME = 'C:\\Program Files (x86)\\Steam\\steamapps\\common\\HOLLOWMERE_2';
const OTHER = 'D:\\SteamLibrary\\steamapps\\common\\HOLLOWMERE_2';
const TYPED = '  E:\\Juegos\\HOLLOWMERE_2  ';
const TYPED_TRIMMED = 'E:\\Juegos\\HOLLOWMERE_2';

const FOUND = (gamePath = GAME) => reply({ found: true, gamePath });
const NOT_FOUND = reply({ found: false, gamePath: '' });
const INFO = reply({ version: '1.9.5' });
const STATE = (state, message) => reply({ state, message });

const PRISTINE = STATE('Pristine', 'Juego original detectado. Listo para instalar el parche.');
const PATCHED = STATE('Patched', 'El parche ya está instalado.');
const PARTIAL = STATE('PartiallyPatched', 'Parche instalado a medias (2 de 6 archivos).');
const UNRECOGNIZED = STATE('Unrecognized', 'Archivos no reconocidos: level3.pak');
const OUTDATED = STATE('OutdatedPatch', 'Está instalada una versión anterior del parche (v1.9.4). ' +
  'Pulsa «Actualizar parche» para actualizarla a la v1.9.5.');

const NO_FOLDER = 'Indica la carpeta del juego.';
const SEARCHING = `Buscando la instalación de Steam${ELLIPSIS}`;
const CHECKING = `Comprobando${ELLIPSIS}`;
const NOT_DETECTED = 'No se pudo detectar automáticamente. Indica la carpeta manualmente.';

const REPORT_HINT = 'Si pides ayuda, pulsa «Copiar informe» y pega el informe en tu mensaje.';
const REPORT_COPIED = 'Informe copiado: pégalo en tu mensaje de ayuda.';
const REPORT_TEXT = '### Informe del instalador\n- Estado: Pristine\n';

const buttons = (detect, install, restore) => ({ detect, install, restore });
const status = (kind, text) => ({ kind, text });

// ================================================================ tests

describe('static content', () => {
  test('texts, labels and the state before the first reply', async () => {
    const table = { patch_info: held(INFO), detect_game: NOT_FOUND };
    await withPage(table, async (page) => {
      await waitingFor(page, 'patch_info');
      const texts = await page.evaluate(() => {
        const q = (s) => document.querySelector(s);
        const panel = q('[role="application"]');
        const label = q('label[for="gamePath"]');
        return {
          title: document.title,
          lang: document.documentElement.lang,
          charset: document.characterSet,
          panelLabel: panel?.getAttribute('aria-label'),
          panelHoldsAll: ['h1', '#gamePath', '#status', '#log', '#btn-install', '#version']
            .every((s) => panel?.contains(q(s))),
          heading: q('h1').textContent,
          subtitle: q('h1 + p').textContent.replace(/\s+/g, ' ').trim(),
          label: label.textContent,
          labelShown: label.innerText,
          placeholder: q('#gamePath').placeholder,
          spellcheck: q('#gamePath').spellcheck,
          fieldType: q('#gamePath').type,
          detect: q('#btn-detect').textContent,
          install: q('#btn-install').textContent,
          restore: q('#btn-restore').textContent,
          logLive: q('#log').getAttribute('aria-live'),
          footer: q('[role="application"] > :last-child').textContent.trim(),
          footerCentred: getComputedStyle(q('[role="application"] > :last-child')).textAlign,
        };
      });
      assert.deepStrictEqual(texts, {
        title: `HOLLOWMERE 2 ${EM_DASH} Parche en Español`,
        lang: 'es',
        charset: 'UTF-8',
        panelLabel: 'Instalador del parche',
        panelHoldsAll: true,
        heading: 'HOLLOWMERE',
        subtitle: 'Saltmourn · parche al español',
        label: 'Carpeta del juego',
        labelShown: 'CARPETA DEL JUEGO',
        placeholder: `C:\\${ELLIPSIS}\\steamapps\\common\\HOLLOWMERE_2`,
        spellcheck: false,
        fieldType: 'text',
        detect: 'Detectar',
        install: 'Instalar parche',
        restore: 'Restaurar original',
        logLive: 'polite',
        footer: 'Traducción de fans, no afiliada con CORVANTE. Antes de instalar se guarda una ' +
          'copia de seguridad del archivo original; «Restaurar original» la recupera en cualquier momento.',
        footerCentred: 'center',
      });

      // Loaded, first call outstanding: nothing has been decided yet.
      assert.deepStrictEqual(await read(page), {
        field: '',
        status: status('', CHECKING),
        buttons: buttons(true, false, false),
        log: [],
        version: `v${EM_DASH}`,
        calls: [call('patch_info')],
      });

      await release(page, 'patch_info');
      await eventually(page, 'v1.9.5', (s) => s.version);
    });
  });

  const looks = [
    // [selector, property, expected, what it stands for]
    ['body', 'color', 'rgb(236, 228, 210)', 'cream text'],
    ['body', 'font-family', '"Segoe UI", system-ui, sans-serif', 'text font'],
    ['h1', 'font-family', 'Georgia, Cambria, "Times New Roman", serif', 'heading font'],
    ['h1', 'font-size', '24px', 'heading size'],
    ['h1', 'font-weight', '600', 'heading weight'],
    ['h1', 'letter-spacing', '3.36px', 'heading spacing 0.14em'],
    ['h1 + p', 'color', 'rgb(198, 161, 91)', 'gold subtitle'],
    ['#version', 'color', 'rgb(226, 195, 129)', 'bright gold pill text'],
    ['#version', 'border-top-color', 'rgb(122, 102, 54)', 'dim gold pill border'],
    ['#gamePath', 'background-color', 'rgb(15, 20, 23)', 'sunk field'],
    ['#status', 'background-color', 'rgb(15, 20, 23)', 'sunk status box'],
    ['#log', 'background-color', 'rgb(13, 18, 20)', 'log on the lower ground'],
    ['#log', 'height', '120px', 'log height'],
    ['#log', 'overflow-y', 'auto', 'log scrolls'],
    ['#log', 'overflow-wrap', 'anywhere', 'long words wrap'],
    ['#btn-install', 'background-color', 'rgb(42, 49, 55)', 'disabled primary is grey'],
    ['#btn-install', 'color', 'rgb(107, 103, 95)', 'disabled primary text'],
    ['#btn-restore', 'opacity', '0.4', 'disabled plain button dimmed'],
    ['#btn-detect', 'opacity', '1', 'enabled button not dimmed'],
    ['.panel', 'border-top-left-radius', '14px', 'panel corners'],
    ['.panel > :last-child', 'color', 'rgb(98, 108, 104)', 'faint footer'],
  ];

  test('look: fonts, palette and sizes', async () => {
    await withPage({ patch_info: INFO, detect_game: NOT_FOUND }, async (page) => {
      await eventually(page, status('', NO_FOLDER), (s) => s.status);
      const actual = await page.evaluate((rows) => rows.map(([sel, prop]) =>
        getComputedStyle(document.querySelector(sel)).getPropertyValue(prop)), looks);
      const mono = await page.evaluate(() =>
        ['#gamePath', '#log'].map((s) => getComputedStyle(document.querySelector(s)).fontFamily));
      for (const [i, [sel, prop, expected, what]] of looks.entries()) {
        assert.equal(actual[i], expected, `${what} (${sel} ${prop})`);
      }
      for (const family of mono) assert.match(family, /^Consolas, .*monospace$/);
    });
  });

  test('enabled primary button is gold with dark text', async () => {
    await withPage({ patch_info: INFO, detect_game: FOUND(), get_status: PRISTINE }, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      const look = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('btn-install'));
        return { color: s.color, image: s.backgroundImage, opacity: s.opacity };
      });
      assert.equal(look.color, 'rgb(27, 21, 9)');
      assert.equal(look.opacity, '1');
      assert.match(look.image, /gradient.*rgb\(226, 195, 129\).*rgb\(198, 161, 91\)/);
    });
  });
});

describe('start-up', () => {
  const cases = [
    {
      name: 'game found: field filled, state shown, nothing logged',
      detect: FOUND(),
      expected: {
        field: GAME, status: status('ready', PRISTINE.value.message), buttons: buttons(true, true, false),
        calls: [call('patch_info'), call('detect_game'), call('get_status', GAME)],
      },
    },
    {
      name: 'game not found: asks for the folder, only "Detectar" offered',
      detect: NOT_FOUND,
      expected: {
        field: '', status: status('', NO_FOLDER), buttons: buttons(true, false, false),
        calls: [call('patch_info'), call('detect_game')],
      },
    },
    {
      name: 'detection call fails: same as not found, not reported',
      detect: rejectWith('detect_game: el registro no responde'),
      expected: {
        field: '', status: status('', NO_FOLDER), buttons: buttons(true, false, false),
        calls: [call('patch_info'), call('detect_game')],
      },
    },
    {
      name: 'found with spaces around it: the field keeps them, the call does not',
      detect: FOUND(`  ${GAME} `),
      expected: {
        field: `  ${GAME} `, status: status('ready', PRISTINE.value.message), buttons: buttons(true, true, false),
        calls: [call('patch_info'), call('detect_game'), call('get_status', GAME)],
      },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ patch_info: INFO, detect_game: c.detect, get_status: PRISTINE }, async (page) => {
        await eventually(page, { ...c.expected, log: [] },
          pickAll(['field', 'status', 'buttons', 'calls', 'log']));
      });
    });
  }

  const versions = [
    ['a version', INFO, 'v1.9.5'],
    ['an empty version', reply({ version: '' }), `v${EM_DASH}`],
    ['a failed call', rejectWith('patch_info: manifiesto ilegible'), `v${EM_DASH}`],
    ['a failed call with an Error', rejectWithError('roto'), `v${EM_DASH}`],
  ];
  for (const [name, info, shown] of versions) {
    test(`version pill after ${name}`, async () => {
      await withPage({ patch_info: info, detect_game: NOT_FOUND }, async (page) => {
        await eventually(page, { version: shown, log: [], status: status('', NO_FOLDER) },
          pickAll(['version', 'log', 'status']));
      });
    });
  }
});

// The dot's colour once its colour change has run to the end.
function dotColor(page) {
  return page.evaluate(async () => {
    const dot = document.querySelector('#status .dot');
    const changes = dot.getAnimations().filter((a) => a instanceof CSSTransition);
    await Promise.all(changes.map((a) => a.finished.catch(() => {})));
    return getComputedStyle(dot).backgroundColor;
  });
}

describe('states', () => {
  const DOT = { muted: 'rgb(139, 150, 143)', gold: 'rgb(198, 161, 91)', ok: 'rgb(116, 176, 126)', err: 'rgb(208, 110, 95)' };
  const rows = [
    // [name, get_status reply, kind, text, buttons, dot colour]
    ['Pristine', PRISTINE, 'ready', PRISTINE.value.message, buttons(true, true, false), DOT.gold],
    ['PartiallyPatched', PARTIAL, 'ready', PARTIAL.value.message, buttons(true, true, true), DOT.gold],
    ['Patched', PATCHED, 'ok', PATCHED.value.message, buttons(true, false, true), DOT.ok],
    // An earlier release installed: work to do, both ways open.
    ['OutdatedPatch', OUTDATED, 'ready', OUTDATED.value.message, buttons(true, true, true), DOT.gold],
    // Restore works from the backups alone, so it stays on where install cannot.
    ['Unrecognized', UNRECOGNIZED, 'error', UNRECOGNIZED.value.message, buttons(true, false, true), DOT.err],
    ['FileMissing', STATE('FileMissing', 'Falta el archivo Data\\level1.pak'), 'error',
      'Falta el archivo Data\\level1.pak', buttons(true, false, true), DOT.err],
    ['GamePathNotFound', STATE('GamePathNotFound', 'No existe la carpeta indicada.'), 'error',
      'No existe la carpeta indicada.', buttons(true, false, false), DOT.err],
    ['"error" (unreadable file)', STATE('error', 'No se pudo leer Data\\level2.pak: Acceso denegado. (os error 5)'),
      'error', 'No se pudo leer Data\\level2.pak: Acceso denegado. (os error 5)', buttons(true, false, false), DOT.err],
    ['an unknown state', STATE('Mystery', 'Estado nuevo'), 'error', 'Estado nuevo', buttons(true, false, false), DOT.err],
    ['a state in other capitals', STATE('patched', 'minúsculas'), 'error', 'minúsculas', buttons(true, false, false), DOT.err],
    ['a failed status check', rejectWith('get_status: falta el argumento gamePath'), 'error',
      'Error al comprobar el estado: get_status: falta el argumento gamePath', buttons(true, false, false), DOT.err],
    ['a status check failing with an Error', rejectWithError('sin respuesta'), 'error',
      'Error al comprobar el estado: sin respuesta', buttons(true, false, false), DOT.err],
  ];
  for (const [name, statusReply, kind, text, expectedButtons, dot] of rows) {
    test(`${name} -> ${kind}`, async () => {
      await withPage({ patch_info: INFO, detect_game: FOUND(), get_status: statusReply }, async (page) => {
        await eventually(page, { status: status(kind, text), buttons: expectedButtons, log: [] },
          pickAll(['status', 'buttons', 'log']));
        assert.equal(await dotColor(page), dot);
        // The install button says what it will do: «Actualizar parche» over
        // an earlier release, the same button (same id) otherwise.
        assert.equal(await page.textContent('#btn-install'),
          name === 'OutdatedPatch' ? 'Actualizar parche' : 'Instalar parche');
        assert.equal(await page.textContent('#btn-restore'), 'Restaurar original');
      });
    });
  }

  test('the update: «Actualizar parche» installs, then reads «Instalar parche» again', async () => {
    const DONE = reply({ ok: true, message: 'Parche instalado correctamente (2 archivo(s) aplicados, 4 ya lo estaban).' });
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [OUTDATED, PATCHED], install: DONE };
    await withPage(table, async (page) => {
      await eventually(page, status('ready', OUTDATED.value.message), (s) => s.status);
      assert.equal(await page.getAttribute('button:has-text("Actualizar parche")', 'id'), 'btn-install');
      await page.click('#btn-install');
      await eventually(page, { status: status('ok', PATCHED.value.message), buttons: buttons(true, false, true) },
        pickAll(['status', 'buttons']));
      assert.equal(await page.textContent('#btn-install'), 'Instalar parche');
      const s = await read(page);
      assert.deepStrictEqual(s.calls, [call('patch_info'), call('detect_game'), call('get_status', GAME),
        call('install', GAME), call('get_status', GAME)]);
    });
  });

  test('the page has no table of its own: it shows what the shell\'s table says', async () => {
    const table = {
      patch_info: INFO, detect_game: FOUND(), get_status: PRISTINE,
      state_actions: reply({ states: { Pristine: ROW('ok', false, true, null, 'Otra cosa') } }),
    };
    await withPage(table, async (page) => {
      await eventually(page, { status: status('ok', PRISTINE.value.message), buttons: buttons(true, false, true) },
        pickAll(['status', 'buttons']));
      assert.equal(await page.textContent('#btn-install'), 'Otra cosa');
    });
  });

  test('without the table nothing is offered; it is asked for again at the next check', async () => {
    const table = {
      patch_info: INFO, detect_game: FOUND(), get_status: OUTDATED,
      state_actions: [rejectWith('state_actions: no disponible'), reply(STATE_ACTIONS)],
    };
    await withPage(table, async (page) => {
      await eventually(page, { status: status('error', OUTDATED.value.message), buttons: buttons(true, false, false) },
        pickAll(['status', 'buttons']));
      assert.equal(await page.textContent('#btn-install'), 'Instalar parche');
      await page.click('#btn-detect');
      await eventually(page, { status: status('ready', OUTDATED.value.message), buttons: buttons(true, true, true) },
        pickAll(['status', 'buttons']));
      assert.equal(await page.textContent('#btn-install'), 'Actualizar parche');
    });
  });

  test('no folder: idle dot in the muted colour', async () => {
    await withPage({ patch_info: INFO, detect_game: NOT_FOUND }, async (page) => {
      await eventually(page, status('', NO_FOLDER), (s) => s.status);
      assert.equal(await dotColor(page), DOT.muted);
    });
  });
});

describe('"Detectar"', () => {
  // Start-up finds nothing; the user types a folder and confirms it with Enter;
  // then clicks "Detectar".
  const cases = [
    {
      name: 'finds the game: field replaced, path logged, its state asked for',
      detect: FOUND(OTHER),
      field: OTHER,
      log: [[`Detectado: ${OTHER}`, 'plain']],
      lastCalls: [call('detect_game'), call('get_status', OTHER)],
      status: status('ok', PATCHED.value.message),
    },
    {
      name: 'finds nothing: red line, typed folder kept and checked',
      detect: NOT_FOUND,
      field: TYPED,
      log: [[NOT_DETECTED, 'err']],
      lastCalls: [call('detect_game'), call('get_status', TYPED_TRIMMED)],
      status: status('ok', PATCHED.value.message),
    },
    {
      name: 'call fails: no line, typed folder kept and checked',
      detect: rejectWith('detect_game: sin acceso al registro'),
      field: TYPED,
      log: [],
      lastCalls: [call('detect_game'), call('get_status', TYPED_TRIMMED)],
      status: status('ok', PATCHED.value.message),
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const table = {
        patch_info: INFO,
        detect_game: [NOT_FOUND, c.detect],
        get_status: [PRISTINE, PATCHED],
      };
      await withPage(table, async (page) => {
        await eventually(page, status('', NO_FOLDER), (s) => s.status);
        await page.fill('#gamePath', TYPED);
        await page.press('#gamePath', 'Enter');
        await eventually(page, status('ready', PRISTINE.value.message), (s) => s.status);

        await page.click('#btn-detect');
        const expectedCalls = [call('patch_info'), call('detect_game'), call('get_status', TYPED_TRIMMED),
          ...c.lastCalls];
        await eventually(page, {
          field: c.field, log: c.log, calls: expectedCalls, status: c.status,
          buttons: buttons(true, false, true),
        }, pickAll(['field', 'log', 'calls', 'status', 'buttons']));
      });
    });
  }
});

describe('"Instalar parche" and "Restaurar original"', () => {
  // The detected folder has spaces around it, so every call shows the trimming.
  const cases = [
    {
      name: 'install succeeds',
      button: '#btn-install', command: 'install', before: PRISTINE,
      result: reply({ ok: true, message: 'Parche instalado correctamente (6 archivos).' }),
      after: PATCHED,
      log: [[`Instalando${ELLIPSIS}`, 'plain'], ['Parche instalado correctamente (6 archivos).', 'ok']],
      status: status('ok', PATCHED.value.message), buttons: buttons(true, false, true),
    },
    {
      name: 'install reports a failure',
      button: '#btn-install', command: 'install', before: PRISTINE,
      result: reply({ ok: false, message: 'Error al parchear level2.pak: xdelta3 terminó con el código 1' }),
      after: PARTIAL,
      log: [[`Instalando${ELLIPSIS}`, 'plain'], ['Error al parchear level2.pak: xdelta3 terminó con el código 1', 'err']],
      status: status('ready', PARTIAL.value.message), buttons: buttons(true, true, true),
    },
    {
      name: 'install call fails',
      button: '#btn-install', command: 'install', before: PARTIAL,
      result: rejectWith('install: falta el argumento gamePath'),
      after: PARTIAL,
      log: [[`Instalando${ELLIPSIS}`, 'plain'], ['Error al instalar: install: falta el argumento gamePath', 'err']],
      status: status('ready', PARTIAL.value.message), buttons: buttons(true, true, true),
    },
    {
      name: 'install call fails with an Error',
      button: '#btn-install', command: 'install', before: PRISTINE,
      result: rejectWithError('conexión perdida'),
      after: PRISTINE,
      log: [[`Instalando${ELLIPSIS}`, 'plain'], ['Error al instalar: conexión perdida', 'err']],
      status: status('ready', PRISTINE.value.message), buttons: buttons(true, true, false),
    },
    {
      name: 'restore succeeds',
      button: '#btn-restore', command: 'restore', before: PATCHED,
      result: reply({ ok: true, message: 'Archivos originales restaurados.' }),
      after: PRISTINE,
      log: [[`Restaurando${ELLIPSIS}`, 'plain'], ['Archivos originales restaurados.', 'ok']],
      status: status('ready', PRISTINE.value.message), buttons: buttons(true, true, false),
    },
    {
      name: 'restore reports a failure',
      button: '#btn-restore', command: 'restore', before: PARTIAL,
      result: reply({ ok: false, message: 'No hay copia de seguridad de level4.pak' }),
      after: UNRECOGNIZED,
      log: [[`Restaurando${ELLIPSIS}`, 'plain'], ['No hay copia de seguridad de level4.pak', 'err']],
      status: status('error', UNRECOGNIZED.value.message), buttons: buttons(true, false, true),
    },
    {
      name: 'restore call fails',
      button: '#btn-restore', command: 'restore', before: PATCHED,
      result: rejectWith('restore: gamePath no es texto'),
      after: PATCHED,
      log: [[`Restaurando${ELLIPSIS}`, 'plain'], ['Error al restaurar: restore: gamePath no es texto', 'err']],
      status: status('ok', PATCHED.value.message), buttons: buttons(true, false, true),
    },
  ];
  for (const c of cases) {
    test(`${c.name}, then a fresh status check sets the buttons`, async () => {
      const table = {
        patch_info: INFO,
        detect_game: FOUND(` ${GAME}  `),
        get_status: [c.before, c.after],
        [c.command]: c.result,
      };
      await withPage(table, async (page) => {
        await eventually(page, true, (s) => s.buttons[c.command]);
        await page.click(c.button);
        await eventually(page, {
          field: ` ${GAME}  `,
          log: c.log,
          status: c.status,
          buttons: c.buttons,
          calls: [call('patch_info'), call('detect_game'), call('get_status', GAME),
            call(c.command, GAME), call('get_status', GAME)],
        }, pickAll(['field', 'log', 'status', 'buttons', 'calls']));
      });
    });
  }
});

describe('the folder field', () => {
  const start = [call('patch_info'), call('detect_game'), call('get_status', GAME)];
  const cases = [
    // [name, typed text, key that ends the edit, calls after start-up, status, buttons]
    ['Enter after typing asks for the trimmed folder', `\t ${OTHER} \t`, 'Enter',
      [call('get_status', OTHER)], status('ok', PATCHED.value.message), buttons(true, false, true)],
    ['leaving the field after typing asks too', OTHER, 'Tab',
      [call('get_status', OTHER)], status('ok', PATCHED.value.message), buttons(true, false, true)],
    ['a field of blanks is empty: no call, install withdrawn', '    ', 'Enter',
      [], status('', NO_FOLDER), buttons(true, false, false)],
    ['a cleared field: no call, install withdrawn', '', 'Tab',
      [], status('', NO_FOLDER), buttons(true, false, false)],
  ];
  for (const [name, typed, key, more, expectedStatus, expectedButtons] of cases) {
    test(name, async () => {
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED] };
      await withPage(table, async (page) => {
        await eventually(page, buttons(true, true, false), (s) => s.buttons);
        await page.fill('#gamePath', typed);
        // Typing alone (input events) must not start a check.
        await page.waitForTimeout(150);
        assert.deepStrictEqual((await read(page)).calls, start);
        await page.press('#gamePath', key);
        await eventually(page, { calls: [...start, ...more], status: expectedStatus, buttons: expectedButtons },
          pickAll(['calls', 'status', 'buttons']));
      });
    });
  }

  test('stays editable while a call is outstanding', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: held(PRISTINE) };
    await withPage(table, async (page) => {
      await waitingFor(page, 'get_status');
      const editable = await page.evaluate(() => {
        const f = document.getElementById('gamePath');
        return !f.disabled && !f.readOnly;
      });
      assert.equal(editable, true);
      await page.fill('#gamePath', 'F:\\HM2');
      assert.equal((await read(page)).field, 'F:\\HM2');
    });
  });
});

describe('messages are text, never markup', () => {
  const MARKUP = '<b>x</b> & <img src="nada.png" onerror="window.__ran = true"><i>y</i>';
  const cases = [
    {
      name: 'in a log line',
      table: { detect_game: FOUND(), get_status: PRISTINE, install: reply({ ok: true, message: MARKUP }) },
      act: (page) => page.click('#btn-install'),
      check: (s) => s.log[1]?.[0],
      box: '#log',
    },
    {
      name: 'in a detected path',
      table: { detect_game: [NOT_FOUND, FOUND(MARKUP)], get_status: PRISTINE },
      act: (page) => page.click('#btn-detect'),
      check: (s) => s.log[0]?.[0].replace(/^Detectado: /, ''),
      box: '#log',
    },
    {
      name: 'in the status box',
      table: { detect_game: FOUND(), get_status: STATE('Unrecognized', MARKUP) },
      act: async () => {},
      check: (s) => s.status.text,
      box: '#status',
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withPage({ patch_info: INFO, ...c.table }, async (page) => {
        await startedUp(page);
        await c.act(page);
        await eventually(page, MARKUP, c.check);
        const found = await page.evaluate((box) => ({
          elements: document.querySelectorAll(`${box} b, ${box} i, ${box} img`).length,
          ran: window.__ran === true,
        }), c.box);
        assert.deepStrictEqual(found, { elements: 0, ran: false });
      });
    });
  }
});

describe('time stamps', () => {
  // Madrid time; the clock is fixed so the stamps are known.
  const cases = [
    ['two lines in the same second share the stamp, hour without a leading zero',
      ['2025-01-15T09:05:07+01:00'], ['9:05:07', '9:05:07']],
    ['a reply a second later gets the later stamp',
      ['2025-01-15T09:05:07+01:00', '2025-01-15T09:05:08+01:00'], ['9:05:07', '9:05:08']],
    ['two-digit hours, 24-hour clock',
      ['2025-07-15T23:59:08+02:00'], ['23:59:08', '23:59:08']],
    ['midnight is hour 0',
      ['2025-07-16T00:00:09+02:00'], ['0:00:09', '0:00:09']],
  ];
  for (const [name, times, stamps] of cases) {
    test(name, async () => {
      const table = {
        patch_info: INFO, detect_game: FOUND(), get_status: PRISTINE,
        install: held(reply({ ok: true, message: 'Hecho.' })),
      };
      await withPage(table, async (page) => {
        await eventually(page, true, (s) => s.buttons.install);
        await page.click('#btn-install');
        await waitingFor(page, 'install');
        if (times[1]) await page.clock.setFixedTime(times[1]);
        await release(page, 'install');
        await eventually(page, 2, (s) => s.log.length);
        const lines = await page.evaluate(() => [...document.getElementById('log').children].map((l) => ({
          text: l.textContent,
          stampColor: getComputedStyle(l.firstElementChild).color,
        })));
        assert.deepStrictEqual(lines, [
          { text: `[${stamps[0]}] Instalando${ELLIPSIS}`, stampColor: 'rgb(98, 108, 104)' },
          { text: `[${stamps[1]}] Hecho.`, stampColor: 'rgb(98, 108, 104)' },
        ]);
      }, { time: times[0] });
    });
  }
});

describe('busy state', () => {
  const ALL_OFF = buttons(false, false, false);
  const cases = [
    // [name, table, what starts the held call, held command, busy text, log while busy]
    ['searching at start-up', { detect_game: held(FOUND()), get_status: PRISTINE },
      null, 'detect_game', SEARCHING, []],
    ['checking at start-up', { detect_game: FOUND(), get_status: held(PRISTINE) },
      null, 'get_status', CHECKING, []],
    ['"Detectar" clicked', { detect_game: [FOUND(), held(FOUND())], get_status: PRISTINE },
      '#btn-detect', 'detect_game', SEARCHING, []],
    ['installing', { detect_game: FOUND(), get_status: PRISTINE, install: held(reply({ ok: true, message: 'Hecho.' })) },
      '#btn-install', 'install', `Instalando${ELLIPSIS} no cierres la ventana.`, [[`Instalando${ELLIPSIS}`, 'plain']]],
    ['restoring', { detect_game: FOUND(), get_status: PATCHED, restore: held(reply({ ok: true, message: 'Hecho.' })) },
      '#btn-restore', 'restore', `Restaurando${ELLIPSIS}`, [[`Restaurando${ELLIPSIS}`, 'plain']]],
  ];
  for (const [name, table, trigger, command, text, logWhileBusy] of cases) {
    test(`${name}: every button off until the reply`, async () => {
      await withPage({ patch_info: INFO, ...table }, async (page) => {
        if (trigger) {
          await startedUp(page);
          await page.click(trigger);
        }
        await waitingFor(page, command);
        assert.deepStrictEqual(pickAll(['status', 'buttons', 'log'])(await read(page)),
          { status: status('busy', text), buttons: ALL_OFF, log: logWhileBusy });
        await release(page, command);
        await eventually(page, false, (s) => s.status.kind === 'busy');
        assert.equal((await read(page)).buttons.detect, true);
      });
    });
  }

  const motion = [
    ['no preference: the dot pulses every 1.05 s', 'no-preference',
      { name: true, duration: '1.05s', iterations: 'infinite', frame: { opacity: '0.3', transform: 'scale(0.82)' } }],
    ['reduced motion: the dot stands still', 'reduce',
      { name: false, duration: '0s', iterations: '1', frame: null }],
  ];
  for (const [name, reducedMotion, expected] of motion) {
    test(name, async () => {
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: held(PRISTINE) };
      await withPage(table, async (page) => {
        await waitingFor(page, 'get_status');
        const seen = await page.evaluate(() => {
          const dot = document.querySelector('#status .dot');
          const s = getComputedStyle(dot);
          const frames = dot.getAnimations().flatMap((a) => a.effect.getKeyframes());
          const low = frames.find((f) => Number(f.opacity) < 1);
          return {
            name: s.animationName !== 'none',
            duration: s.animationDuration,
            iterations: s.animationIterationCount,
            frame: low ? { opacity: String(low.opacity), transform: low.transform } : null,
          };
        });
        assert.deepStrictEqual(seen, expected);
        if (reducedMotion === 'reduce') {
          const transitions = await page.evaluate(() => ['#btn-install', '#gamePath', '#status']
            .map((s) => getComputedStyle(document.querySelector(s)).transitionDuration));
          assert.deepStrictEqual(transitions, ['0s', '0s', '0s']);
        }
      }, { reducedMotion });
    });
  }
});

describe('page layout', () => {
  const LONG = 'Z:\\' + 'BibliotecaDeSteamMuyLargaSinEspacios'.repeat(6) + '\\HOLLOWMERE_2';
  const viewports = [
    ['the 620 × 600 window', { width: 620, height: 600 }, 'installer.png'],
    ['a larger view', { width: 1100, height: 800 }, null],
  ];
  for (const [name, viewport, shot] of viewports) {
    test(`${name}: no page scroll, panel centred and at most 560 px, log scrolls itself`, async () => {
      const table = {
        patch_info: INFO,
        detect_game: FOUND(LONG),
        get_status: [PRISTINE, PARTIAL, PARTIAL, PATCHED],
        install: [
          reply({ ok: false, message: `No se pudo escribir ${LONG}\\Data\\level2.pak.new: Acceso denegado. (os error 5)` }),
          reply({ ok: false, message: 'Error al parchear level5.pak: xdelta3 terminó con el código 1' }),
          reply({ ok: true, message: 'Parche instalado correctamente (6 archivos).' }),
        ],
      };
      await withPage(table, async (page) => {
        for (let i = 0; i < 3; i++) {
          await eventually(page, true, (s) => s.buttons.install);
          await page.click('#btn-install');
          await eventually(page, 2 * (i + 1), (s) => s.log.length);
        }
        await page.click('#btn-detect');
        await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);

        const m = await page.evaluate(() => {
          const root = document.scrollingElement;
          const panel = document.querySelector('.panel').getBoundingClientRect();
          const log = document.getElementById('log');
          const cs = (el) => getComputedStyle(el);
          return {
            pageScrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth,
            overflow: [cs(document.documentElement).overflow, cs(document.body).overflow].includes('hidden'),
            colorScheme: cs(document.documentElement).colorScheme,
            panelInView: panel.top >= 0 && panel.left >= 0 &&
              panel.bottom <= innerHeight && panel.right <= innerWidth,
            panelWidth: Math.round(panel.width),
            centred: Math.abs(panel.left - (innerWidth - panel.right)) <= 1,
            logHeight: log.getBoundingClientRect().height,
            logOverflows: log.scrollHeight > log.clientHeight,
            logAtEnd: Math.abs(log.scrollTop + log.clientHeight - log.scrollHeight) <= 1,
            logWraps: log.scrollWidth <= log.clientWidth,
            selectPage: cs(document.body).userSelect,
            selectField: cs(document.getElementById('gamePath')).userSelect,
          };
        });
        assert.deepStrictEqual(m, {
          pageScrolls: false,
          overflow: true,
          colorScheme: 'dark',
          panelInView: true,
          panelWidth: viewport.width > 700 ? 560 : m.panelWidth,
          centred: true,
          logHeight: 120,
          logOverflows: true,
          logAtEnd: true,
          logWraps: true,
          selectPage: 'none',
          selectField: 'text',
        });
        assert.ok(m.panelWidth <= 560, `panel ${m.panelWidth} px wide`);

        if (shot) {
          fs.mkdirSync(ARTIFACTS, { recursive: true });
          await page.screenshot({ path: path.join(ARTIFACTS, shot), animations: 'disabled' });
        }
      }, { viewport });
    });
  }
});

describe('while an install or restore runs', () => {
  // Runs inside the page: the progress display as the player sees it.
  const readWork = () => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => !el.hidden && el.getClientRects().length > 0 && !el.closest('[hidden]');
    const bar = $('progress');
    const fill = $('progress-fill');
    return {
      bar: shown(bar) ? Math.round(100 * fill.getBoundingClientRect().width / bar.getBoundingClientRect().width) : null,
      line: shown($('progress-text')) ? $('progress-text').textContent : null,
      notice: shown($('notice')) ? $('notice').textContent : null,
    };
  };
  const work = (page) => page.evaluate(readWork);
  const emit = (page, event) => page.evaluate((e) => window.__standIn.emit(e), event);
  const progress = (key, number, step, fraction) =>
    ({ type: 'progress', key, number, count: 6, step, fraction });
  const DONE = reply({ ok: true, message: 'Parche instalado correctamente (6 archivos).' });
  const HELD_TEXT = 'La ventana se cerrará en cuanto termine: cerrarla ahora dejaría el juego a medias.';

  async function installing(page) {
    await eventually(page, true, (s) => s.buttons.install);
    await page.click('#btn-install');
    await waitingFor(page, 'install');
  }

  test('the busy state is painted before the call starts', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED], install: held(DONE) };
    await withPage(table, async (page) => {
      await installing(page);
      const seen = await page.evaluate(() => window.__standIn.framesAtCall.find((c) => c.command === 'install'));
      assert.equal(seen.busy, 'status busy');
      assert.ok(seen.frames >= 1, `install called after ${seen.frames} painted frames`);
      await release(page, 'install');
    });
  });

  test('progress: a thin gold bar and a line per file and step, gone with the answer', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED], install: held(DONE) };
    await withPage(table, async (page) => {
      await installing(page);
      // Nothing until the first report.
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: null });
      const steps = [
        [progress('a036', 1, 'checking', 0.01), 'Comprobando a036 (1 de 6)', 1],
        [progress('a021', 2, 'backup', 0.2), 'Guardando copia de a021 (2 de 6)', 20],
        [progress('sharedassets0.assets', 5, 'applying', 0.73), 'Aplicando sharedassets0.assets (5 de 6)', 73],
        [progress('a024', 6, 'verifying', 1), 'Verificando a024 (6 de 6)', 100],
      ];
      for (const [event, line, percent] of steps) {
        await emit(page, event);
        assert.equal((await work(page)).line, line);
        // The bar's width follows the fraction (its transition may still be running).
        await page.waitForFunction(([p]) => {
          const bar = document.getElementById('progress').getBoundingClientRect().width;
          const fill = document.getElementById('progress-fill').getBoundingClientRect().width;
          return Math.abs(100 * fill / bar - p) < 1.5;
        }, [percent]);
      }
      const look = await page.evaluate(() => {
        const bar = document.getElementById('progress');
        const fill = getComputedStyle(document.getElementById('progress-fill'));
        return { height: bar.getBoundingClientRect().height, image: fill.backgroundImage,
          role: bar.getAttribute('role'), now: bar.getAttribute('aria-valuenow'),
          pageScrolls: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight };
      });
      assert.ok(look.height <= 4, `bar ${look.height} px high`);
      assert.match(look.image, /gradient.*rgb\(198, 161, 91\)/);
      assert.deepStrictEqual([look.role, look.now, look.pageScrolls], ['progressbar', '100', false]);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, 'installing.png'), animations: 'disabled' });

      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: null });
      // A late event after the answer shows nothing.
      await emit(page, progress('a024', 6, 'verifying', 1));
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: null });
    });
  });

  test('restore shows its own step', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PATCHED, PRISTINE],
      restore: held(reply({ ok: true, message: 'Hecho.' })) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.restore);
      await page.click('#btn-restore');
      await waitingFor(page, 'restore');
      await emit(page, progress('a038', 4, 'restoring', 0.5));
      assert.equal((await work(page)).line, 'Restaurando a038 (4 de 6)');
      await release(page, 'restore');
    });
  });

  test('a held close says why until the install has answered; the result is logged before the next call', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, held(PATCHED)], install: held(DONE) };
    await withPage(table, async (page) => {
      await installing(page);
      await emit(page, { type: 'closeHeld' });
      await emit(page, { type: 'closeHeld' });
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: HELD_TEXT });
      await emit(page, progress('a036', 1, 'backup', 0.1));
      await eventually(page, { bar: 10, line: 'Guardando copia de a036 (1 de 6)', notice: HELD_TEXT }, null,
        3000, work);
      await release(page, 'install');
      // The shell carries the close out at the page's next call: by then the
      // answer is in the log and the notice no longer says the work runs.
      await waitingFor(page, 'get_status');
      const atCall = await page.evaluate(() => window.__standIn.framesAtCall.at(-1));
      assert.deepStrictEqual([atCall.command, atCall.logLines, atCall.notice], ['get_status', 2, null]);
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: null });
      // A close held during the check after it would not be said to leave the game half done.
      await emit(page, { type: 'closeHeld' });
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: null });
      await release(page, 'get_status');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      assert.deepStrictEqual(await work(page), { bar: null, line: null, notice: null });
      assert.equal((await read(page)).log.length, 2);
    });
  });

  test('the folder field is read-only while it runs, editable again after', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED], install: held(DONE) };
    await withPage(table, async (page) => {
      await installing(page);
      assert.equal(await page.evaluate(() => document.getElementById('gamePath').readOnly), true);
      await page.focus('#gamePath');
      await page.keyboard.type('X');
      await page.keyboard.press('Enter');
      await page.waitForTimeout(100);
      const during = await read(page);
      assert.equal(during.field, GAME);
      assert.deepStrictEqual(during.calls.map((c) => c.command), ['patch_info', 'detect_game', 'get_status', 'install']);
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      assert.equal(await page.evaluate(() => document.getElementById('gamePath').readOnly), false);
    });
  });

  test('clicks on the disabled buttons do nothing, then or after', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED], install: held(DONE),
      restore: reply({ ok: true, message: 'Restaurado.' }) };
    await withPage(table, async (page) => {
      await installing(page);
      for (const id of ['#btn-restore', '#btn-install', '#btn-detect']) {
        await page.click(id, { force: true });
        await page.evaluate((sel) => document.querySelector(sel).dispatchEvent(
          new MouseEvent('click', { bubbles: true })), id);
        await page.evaluate((sel) => document.querySelector(sel).click(), id);
      }
      await page.keyboard.press('Enter');
      await page.keyboard.press('Space');
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      await page.waitForTimeout(200);
      const after = await read(page);
      assert.deepStrictEqual(after.calls.map((c) => c.command),
        ['patch_info', 'detect_game', 'get_status', 'install', 'get_status']);
      assert.equal(after.log.length, 2);
    });
  });
});

describe('mended rules', () => {
  test('Enter checks the folder again also when its text is unchanged', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [UNRECOGNIZED, PRISTINE] };
    await withPage(table, async (page) => {
      await eventually(page, status('error', UNRECOGNIZED.value.message), (s) => s.status);
      await page.focus('#gamePath');
      await page.keyboard.press('Enter');
      await eventually(page, { status: status('ready', PRISTINE.value.message),
        calls: [call('patch_info'), call('detect_game'), call('get_status', GAME), call('get_status', GAME)] },
      pickAll(['status', 'calls']));
    });
  });

  test('the primary button stays gold with readable text on hover', async () => {
    await withPage({ patch_info: INFO, detect_game: FOUND(), get_status: PRISTINE }, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await page.hover('#btn-install');
      const look = await page.evaluate(async () => {
        const b = document.getElementById('btn-install');
        await Promise.all(b.getAnimations().map((a) => a.finished.catch(() => {})));
        const s = getComputedStyle(b);
        return { hovered: b.matches(':hover'), color: s.color, image: s.backgroundImage };
      });
      assert.equal(look.hovered, true);
      assert.equal(look.color, 'rgb(27, 21, 9)');
      assert.match(look.image, /gradient.*rgb\(226, 195, 129\).*rgb\(198, 161, 91\)/);
    });
  });

  const FAILED = reply({ ok: false, message: 'No se pudo escribir a021.new: Acceso denegado. (os error 5)' });
  const focusCases = [
    // [name, state before, button, command, its reply, state after, where the focus rests]
    ['after an install: the status line, not «Restaurar original»', PRISTINE, '#btn-install', 'install',
      reply({ ok: true, message: 'Hecho.' }), PATCHED, 'status'],
    ['after a restore: the status line, not the folder field', PATCHED, '#btn-restore', 'restore',
      reply({ ok: true, message: 'Hecho.' }), PRISTINE, 'status'],
    ['after a restore that leaves both buttons on: still the status line', PARTIAL, '#btn-restore', 'restore',
      reply({ ok: true, message: 'Hecho.' }), PARTIAL, 'status'],
    ['after a failed install: the status line', PARTIAL, '#btn-install', 'install', FAILED, PARTIAL, 'status'],
    ['«Detectar» keeps it: it writes nothing', PRISTINE, '#btn-detect', 'detect_game', FOUND(), PRISTINE,
      'btn-detect'],
  ];
  for (const [name, before, button, command, answer, after, focused] of focusCases) {
    test(`focus: ${name}; Enter and Space there start nothing`, async () => {
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: [before, after], [command]: answer };
      if (command === 'detect_game') table.detect_game = [FOUND(), answer];
      await withPage(table, async (page) => {
        await eventually(page, true, (s) => s.buttons[command === 'detect_game' ? 'detect' : command]);
        await page.focus(button);
        await page.keyboard.press('Enter');
        await eventually(page, 5, (s) => s.calls.length);
        await page.waitForFunction((id) => document.activeElement?.id === id, focused, { timeout: 3000 });
        const field = await page.evaluate(() => {
          const f = document.getElementById('gamePath');
          return { focused: document.activeElement === f, selected: f.selectionEnd - f.selectionStart };
        });
        assert.deepStrictEqual(field, { focused: false, selected: 0 });
        if (focused === 'status') {
          await page.keyboard.press('Enter');
          await page.keyboard.press('Space');
          await page.waitForTimeout(150);
          assert.equal((await read(page)).calls.length, 5, 'a key on the status line started a call');
        }
        // And the keyboard goes on from there.
        await page.keyboard.press('Tab');
        const next = await page.evaluate(() => document.activeElement?.id);
        assert.notEqual(next, focused, `Tab from ${focused} stayed`);
      });
    });
  }

  test('focus: a place the player chose during the work is kept', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED],
      install: held(reply({ ok: true, message: 'Hecho.' })) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await page.click('#btn-install');
      await waitingFor(page, 'install');
      await page.focus('#log');
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'log');
    });
  });

  test('the ground colour is the page\'s own from the first frame', async () => {
    await withPage({ patch_info: held(INFO), detect_game: NOT_FOUND }, async (page) => {
      const ground = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      assert.equal(ground, 'rgb(18, 23, 26)');
      await release(page, 'patch_info');
    });
  });
});

describe('nothing runs that the player did not mean; a failure is seen', () => {
  const DONE = reply({ ok: true, message: 'Parche instalado correctamente (6 archivos).' });
  const emit = (page, event) => page.evaluate((e) => window.__standIn.emit(e), event);
  const progress = (key, number, step, fraction) =>
    ({ type: 'progress', key, number, count: 6, step, fraction });
  const commands = async (page) => (await read(page)).calls.map((c) => c.command);

  const keyCases = [
    // [name, what the keyboard does while the install runs, what it does after]
    ['Enter and Space pressed again and again', async (page) => {
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press('Enter');
        await page.keyboard.press('Space');
      }
    }, async () => {}],
    ['Space held down through the end of the work', async (page) => page.keyboard.down('Space'),
      async (page) => page.keyboard.up('Space')],
    ['Enter held down (repeating) through the end of the work', async (page) => {
      await page.keyboard.down('Enter');
      await page.keyboard.down('Enter');
    }, async (page) => {
      await page.keyboard.down('Enter');
      await page.keyboard.up('Enter');
    }],
    ['Tab to another place, then Enter', async (page) => {
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
    }, async () => {}],
  ];
  for (const [name, during, after] of keyCases) {
    test(`keys while busy are dropped: ${name}`, async () => {
      // After the install both buttons are on: a key delivered late would start one.
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PARTIAL, PARTIAL], install: held(DONE),
        restore: reply({ ok: true, message: 'Restaurado.' }) };
      await withPage(table, async (page) => {
        await eventually(page, true, (s) => s.buttons.install);
        await page.focus('#btn-install');
        await page.keyboard.press('Enter');
        await waitingFor(page, 'install');
        await during(page);
        await release(page, 'install');
        await eventually(page, status('ready', PARTIAL.value.message), (s) => s.status);
        await after(page);
        await page.waitForTimeout(200);
        assert.deepStrictEqual(await commands(page), ['patch_info', 'detect_game', 'get_status', 'install', 'get_status']);
      });
    });
  }

  test('keys during start-up are dropped too', async () => {
    const table = { patch_info: INFO, detect_game: held(FOUND()), get_status: PRISTINE, install: DONE };
    await withPage(table, async (page) => {
      await waitingFor(page, 'detect_game');
      await page.focus('#btn-detect');
      await page.keyboard.press('Enter');
      await release(page, 'detect_game');
      await eventually(page, status('ready', PRISTINE.value.message), (s) => s.status);
      await page.waitForTimeout(150);
      assert.deepStrictEqual(await commands(page), ['patch_info', 'detect_game', 'get_status']);
    });
  });

  // Runs inside the page: the notice as the player and a screen reader get it.
  const readNotice = () => {
    const n = document.getElementById('notice');
    const shown = !n.hidden && n.getClientRects().length > 0;
    return shown ? { text: n.textContent, role: n.getAttribute('role'), color: getComputedStyle(n).color } : null;
  };
  const RED = 'rgb(208, 110, 95)';
  const LONG_FAILURE = 'No se pudo escribir ' + 'Z:\\BibliotecaMuyLarga'.repeat(8) + '\\a021.new: Acceso denegado. (os error 5)';
  const failureCases = [
    // [name, command, its answer, the notice]
    ['an install that fails', 'install', reply({ ok: false, message: 'Error al parchear a021: xdelta3 terminó con el código 1' }),
      'Error al parchear a021: xdelta3 terminó con el código 1'],
    ['a restore that fails', 'restore', reply({ ok: false, message: 'No hay copias de seguridad guardadas; nada que restaurar.' }),
      'No hay copias de seguridad guardadas; nada que restaurar.'],
    ['an install the shell rejects', 'install', rejectWith('la ventana se cerró antes de atender la llamada'),
      'Error al instalar: la ventana se cerró antes de atender la llamada'],
    ['a restore the shell rejects', 'restore', rejectWithError('sin respuesta'), 'Error al restaurar: sin respuesta'],
    ['a failure too long for two lines', 'install', reply({ ok: false, message: LONG_FAILURE }), LONG_FAILURE],
  ];
  for (const [name, command, answer, notice] of failureCases) {
    test(`${name}: its message also in the notice (an alert) until the next action`, async () => {
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: PARTIAL, [command]: answer };
      await withPage(table, async (page) => {
        await eventually(page, true, (s) => s.buttons[command]);
        await page.click(command === 'install' ? '#btn-install' : '#btn-restore');
        await eventually(page, 5, (s) => s.calls.length);
        await eventually(page, status('ready', PARTIAL.value.message), (s) => s.status);
        // The notice also says where help starts: the report to copy.
        assert.deepStrictEqual(await page.evaluate(readNotice),
          { text: notice + ' ' + REPORT_HINT, role: 'alert', color: RED });
        // The log keeps its red line.
        assert.deepStrictEqual((await read(page)).log.at(-1), [notice, 'err']);
        // It stays through a while, then the next action takes it away.
        await page.waitForTimeout(200);
        assert.notEqual(await page.evaluate(readNotice), null);
        await page.click('#btn-detect');
        await page.waitForFunction(() => document.getElementById('notice').hidden);
      });
    });
  }

  test('a failure notice also goes when the player changes the folder', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: PARTIAL,
      install: reply({ ok: false, message: 'Falta espacio.' }) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await page.click('#btn-install');
      await eventually(page, 5, (s) => s.calls.length);
      await page.waitForFunction(() => !document.getElementById('notice').hidden);
      await page.fill('#gamePath', OTHER);
      await page.press('#gamePath', 'Enter');
      await eventually(page, call('get_status', OTHER), (s) => s.calls.at(-1));
      assert.equal(await page.evaluate(readNotice), null);
    });
  });

  test('a successful install shows no notice', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED], install: DONE };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await page.click('#btn-install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      assert.equal(await page.evaluate(readNotice), null);
    });
  });

  // Runs inside the page: where every control and box is.
  const places = () => Object.fromEntries(['gamePath', 'btn-detect', 'status', 'btn-install', 'btn-restore', 'log']
    .map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [id, [r.x, r.y, r.width, r.height].map(Math.round).join(',')];
    }));

  test('no control moves between ready, busy with progress and a held close, done and failed', async () => {
    // A status of two lines, as a list of files makes it.
    const TWO_LINES = STATE('Unrecognized',
      'Archivos no reconocidos: a036, a021, a035, a038, sharedassets0.assets, a024. Verifica los archivos del juego en Steam.');
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED, TWO_LINES],
      install: held(DONE), restore: reply({ ok: false, message: LONG_FAILURE }) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      const ready = await page.evaluate(places);
      await page.click('#btn-install');
      await waitingFor(page, 'install');
      await emit(page, progress('a021', 2, 'applying', 0.4));
      await emit(page, { type: 'closeHeld' });
      await page.waitForFunction(() => !document.getElementById('notice').hidden);
      const busy = await page.evaluate(places);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, 'close-held.png'), animations: 'disabled' });
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      const done = await page.evaluate(places);
      await page.click('#btn-restore');
      await page.waitForFunction(() => document.getElementById('notice').classList.contains('failed'));
      await eventually(page, status('error', TWO_LINES.value.message), (s) => s.status);
      const lines = await page.evaluate(() => Math.round(document.getElementById('status-text').getBoundingClientRect().height / 18));
      assert.equal(lines, 2, 'the status message should take two lines');
      const failed = await page.evaluate(places);
      await page.screenshot({ path: path.join(ARTIFACTS, 'failed.png'), animations: 'disabled' });
      assert.deepStrictEqual({ busy, done, failed }, { busy: ready, done: ready, failed: ready });
    });
  });

  test('every Tab stop shows the focus ring', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: PARTIAL };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install && s.buttons.restore);
      await page.evaluate(() => document.activeElement?.blur());
      // Runs inside the page: the focused element and its ring (outline or shadow), as drawn.
      const ring = () => {
        const el = document.activeElement;
        const look = (e) => { const c = getComputedStyle(e); return [c.outlineStyle, c.outlineWidth, c.boxShadow, c.borderColor].join(' | '); };
        const focused = look(el);
        const c = getComputedStyle(el);
        const visible = (c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0) || c.boxShadow !== 'none';
        return { id: el.id || el.tagName, visible, focused };
      };
      const seen = [];
      for (let i = 0; i < 8; i++) {
        await page.keyboard.press('Tab');
        const r = await page.evaluate(ring);
        if (r.id === 'BODY' || seen.some((s) => s.id === r.id)) break;
        seen.push(r);
      }
      assert.deepStrictEqual(seen.map((r) => r.id), ['gamePath', 'btn-detect', 'btn-install', 'btn-restore', 'log', 'btn-report']);
      for (const r of seen) assert.ok(r.visible, `no focus ring on ${r.id}: ${r.focused}`);
      // The place the focus rests after an install shows it too, when reached by keyboard.
      await page.focus('#btn-install');
      await page.keyboard.press('Tab');
      await page.evaluate(() => document.getElementById('status').focus());
      const status = await page.evaluate(ring);
      assert.ok(status.visible, `no focus ring on the status line: ${status.focused}`);
    });
  });

  // The page's palette puts the footer and the log's time stamps in the
  // faint colour (#626C68) on the dark ground, below 4.5:1 on purpose: they
  // are meant to recede. Those two, and nothing else, may fail colour
  // contrast; every other finding of axe fails the test.
  const contrastExempt = (node) => /^<(p|span) class="(footer|ts)"/.test(node.html);
  async function axe(page, state) {
    const results = await new AxeBuilder({ page }).analyze();
    const violations = results.violations.map((v) => ({
      id: v.id,
      nodes: v.nodes.filter((n) => !(v.id === 'color-contrast' && contrastExempt(n))).map((n) => n.target.join(' ')),
    })).filter((v) => v.nodes.length > 0);
    assert.deepStrictEqual(violations, [], `axe in the state "${state}"`);
  }

  test('axe finds nothing in any state the page can show', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED, UNRECOGNIZED, UNRECOGNIZED],
      install: held(DONE), restore: reply({ ok: false, message: 'No hay copias de seguridad guardadas; nada que restaurar.' }) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await axe(page, 'ready');
      await page.click('#btn-install');
      await waitingFor(page, 'install');
      await emit(page, progress('a021', 2, 'applying', 0.4));
      await axe(page, 'busy with progress');
      await emit(page, { type: 'closeHeld' });
      await page.waitForFunction(() => !document.getElementById('notice').hidden);
      await axe(page, 'close held');
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      await axe(page, 'patched');
      await page.click('#btn-detect');
      await eventually(page, status('error', UNRECOGNIZED.value.message), (s) => s.status);
      await axe(page, 'error');
      await page.click('#btn-restore');
      await page.waitForFunction(() => document.getElementById('notice').classList.contains('failed'));
      await eventually(page, status('error', UNRECOGNIZED.value.message), (s) => s.status);
      await axe(page, 'failure notice');
    });
  });

  test('progress reaches screen readers politely, once per file', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED], install: held(DONE) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await page.evaluate(() => {
        const spoken = document.querySelector('[aria-live="polite"]:not(#log)');
        window.__said = [];
        new MutationObserver(() => window.__said.push(spoken.textContent))
          .observe(spoken, { childList: true, characterData: true, subtree: true });
      });
      await page.click('#btn-install');
      await waitingFor(page, 'install');
      let events = 0;
      for (let number = 1; number <= 6; number++) {
        for (const step of ['checking', 'backup', 'applying', 'verifying']) {
          for (let i = 0; i < 5; i++) {
            await emit(page, progress(`f${number}`, number, step, (number - 1 + i / 5) / 6));
            events++;
          }
        }
      }
      const said = await page.evaluate(() => window.__said.filter((t) => t !== ''));
      assert.equal(said.length, 6, `${said.length} announcements for ${events} events: ${said.join(' / ')}`);
      assert.equal(said[0], 'Comprobando f1 (1 de 6)');
      const live = await page.evaluate(() => {
        const s = document.querySelector('[aria-live="polite"]:not(#log)');
        const r = s.getBoundingClientRect();
        return { live: s.getAttribute('aria-live'), seen: r.width > 1 || r.height > 1 };
      });
      assert.deepStrictEqual(live, { live: 'polite', seen: false });
      await release(page, 'install');
    });
  });
});

describe('«Copiar informe»', () => {
  // Runs inside the page: whether the report button can be pressed.
  const reportEnabled = () => !document.getElementById('btn-report').disabled;

  test('asks the shell for the report with the log, has it copied through the bridge, says so', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: PRISTINE,
      get_report: held(reply({ report: REPORT_TEXT })), copy_text: reply({ copied: true }) };
    await withPage(table, async (page) => {
      await startedUp(page);
      await page.click('#btn-detect');
      await eventually(page, 'Detectado: ' + GAME, (s) => s.log.at(-1)?.[0]);
      // The status check after the detection has answered.
      await eventually(page, status('ready', PRISTINE.value.message), (s) => s.status);
      const before = await read(page);
      assert.equal(await page.evaluate(reportEnabled), true);
      await page.click('#btn-report');
      await waitingFor(page, 'get_report');
      // Busy as for a status check: every button off, the report's own too.
      const busyNow = await read(page);
      assert.deepStrictEqual(busyNow.status, status('busy', `Preparando el informe${ELLIPSIS}`));
      assert.deepStrictEqual(busyNow.buttons, buttons(false, false, false));
      assert.equal(await page.evaluate(reportEnabled), false);
      const asked = busyNow.calls.at(-1);
      assert.equal(asked.command, 'get_report');
      assert.equal(asked.args.gamePath, GAME);
      // The log's lines as shown, each with its time.
      assert.deepStrictEqual(asked.args.log.map((l) => l.replace(/^\[[0-9:]+\] /, '')),
        before.log.map(([text]) => text));
      await release(page, 'get_report');
      await eventually(page, [REPORT_COPIED, 'ok'], (s) => s.log.at(-1));
      const after = await read(page);
      assert.deepStrictEqual(after.calls.at(-1), { command: 'copy_text', args: { text: REPORT_TEXT } });
      // What the page showed before comes back, without a new status check.
      assert.deepStrictEqual(after.status, before.status);
      assert.deepStrictEqual(after.buttons, before.buttons);
      assert.equal(after.calls.filter((c) => c.command === 'get_status').length,
        before.calls.filter((c) => c.command === 'get_status').length);
      assert.equal(await page.evaluate(reportEnabled), true);
    });
  });

  test('sends at most the last 30 lines, each cut to 300 characters', async () => {
    const table = { patch_info: INFO, detect_game: FOUND('C:\\' + 'x'.repeat(400)), get_status: PRISTINE,
      get_report: reply({ report: REPORT_TEXT }), copy_text: reply({ copied: true }) };
    await withPage(table, async (page) => {
      await startedUp(page);
      for (let i = 1; i <= 35; i++) {
        await page.click('#btn-detect');
        await eventually(page, i, (s) => s.log.length);
        await eventually(page, true, (s) => s.buttons.detect);
      }
      await page.click('#btn-report');
      await eventually(page, [REPORT_COPIED, 'ok'], (s) => s.log.at(-1));
      const sent = (await read(page)).calls.find((c) => c.command === 'get_report').args.log;
      assert.equal(sent.length, 30);
      assert.ok(sent.every((l) => l.length <= 300));
    });
  });

  const failures = [
    ['the report is refused', { get_report: rejectWith('el comando «get_report» necesita el argumento «log»') },
      'No se pudo copiar el informe: el comando «get_report» necesita el argumento «log»'],
    ['the clipboard refuses', { get_report: reply({ report: REPORT_TEXT }),
      copy_text: rejectWith('no se pudo copiar al portapapeles: GTK no ofrece el portapapeles') },
    'No se pudo copiar el informe: no se pudo copiar al portapapeles: GTK no ofrece el portapapeles'],
  ];
  for (const [name, replies, line] of failures) {
    test(`${name}: said in the log, the page usable again`, async () => {
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: PATCHED, ...replies };
      await withPage(table, async (page) => {
        await startedUp(page);
        await page.click('#btn-report');
        await eventually(page, [line, 'err'], (s) => s.log.at(-1));
        assert.deepStrictEqual((await read(page)).buttons, buttons(true, false, true));
        assert.equal(await page.evaluate(reportEnabled), true);
      });
    });
  }

  test('off while an install runs, on again after it', async () => {
    const DONE = reply({ ok: true, message: 'Parche instalado correctamente (6 archivos).' });
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PATCHED],
      install: held(DONE) };
    await withPage(table, async (page) => {
      await eventually(page, true, (s) => s.buttons.install);
      await page.click('#btn-install');
      await waitingFor(page, 'install');
      assert.equal(await page.evaluate(reportEnabled), false);
      await page.click('#btn-report', { force: true });
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      assert.equal(await page.evaluate(reportEnabled), true);
      assert.ok(!(await read(page)).calls.some((c) => c.command === 'get_report'));
    });
  });
});

describe('without a bridge', () => {
  test('loads without errors, every call fails like a rejected one', async () => {
    await withPage(null, async (page) => {
      await eventually(page, { field: '', status: status('', NO_FOLDER), buttons: buttons(true, false, false),
        version: `v${EM_DASH}`, log: [] }, pickAll(['field', 'status', 'buttons', 'version', 'log']));
      await page.fill('#gamePath', OTHER);
      await page.press('#gamePath', 'Enter');
      await eventually(page, { kind: 'error', prefixed: true, buttons: buttons(true, false, false) }, (r) => ({
        kind: r.status.kind,
        prefixed: r.status.text.startsWith('Error al comprobar el estado: ') &&
          r.status.text.length > 'Error al comprobar el estado: '.length,
        buttons: r.buttons,
      }));
      const s = await read(page);
      assert.equal(s.calls, null);
    });
  });
});

describe('the window\'s own events: a dropped folder, an answer after a reload', () => {
  const emit = (page, event) => page.evaluate((e) => window.__standIn.emit(e), event);
  const DROPPED = 'C:\\Juegos ñandú 100%\\HOLLOWMERE_2';

  test('not found: the keyboard is in the folder field at once', async () => {
    const table = { patch_info: INFO, detect_game: NOT_FOUND, get_status: PRISTINE };
    await withPage(table, async (page) => {
      await startedUp(page);
      await eventually(page, 'gamePath', (s) => s, 3000, (p) => p.evaluate(() => document.activeElement.id));
      await page.keyboard.type(TYPED_TRIMMED);
      await page.keyboard.press('Enter');
      await eventually(page, status('ready', PRISTINE.value.message), (s) => s.status);
      assert.equal((await read(page)).field, TYPED_TRIMMED);
    });
  });

  test('a dropped folder fills the field and is checked; not while the page works', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: [PRISTINE, PRISTINE, PATCHED],
      install: held(reply({ ok: true, message: 'Hecho.' })) };
    await withPage(table, async (page) => {
      await startedUp(page);
      await emit(page, { type: 'dropped', gamePath: DROPPED });
      await eventually(page, { field: DROPPED, status: status('ready', PRISTINE.value.message) },
        pickAll(['field', 'status']));
      assert.deepStrictEqual((await read(page)).calls.at(-1), call('get_status', DROPPED));
      await page.click('#btn-install');
      await waitingFor(page, 'install');
      await emit(page, { type: 'dropped', gamePath: GAME });
      assert.equal((await read(page)).field, DROPPED);
      await release(page, 'install');
      await eventually(page, status('ok', PATCHED.value.message), (s) => s.status);
      // Start-up, the drop, after the install: the drop during it asked nothing.
      assert.equal((await read(page)).calls.filter((c) => c.command === 'get_status').length, 3);
    });
  });

  test('an install\'s answer that reaches a reloaded page is logged as the install logs it', async () => {
    const table = { patch_info: INFO, detect_game: FOUND(), get_status: PATCHED };
    await withPage(table, async (page) => {
      await startedUp(page);
      await emit(page, { type: 'answer', command: 'install', reply: { ok: true, message: 'Hecho.' } });
      await emit(page, { type: 'answer', command: 'restore', reply: { ok: false, message: 'Falta a036.' } });
      await emit(page, { type: 'answer', command: 'restore', error: 'sin memoria' });
      await eventually(page, [['Hecho.', 'ok'], ['Falta a036.', 'err'], ['Error al restaurar: sin memoria', 'err']],
        (s) => s.log);
    });
  });
});

describe('Verificar en Steam', () => {
  const APP = '1451230';
  const withApp = (r) => reply({ ...r.value, steamAppId: APP });
  const ASKED = 'Se ha pedido a Steam que verifique los archivos del juego ' +
    `(steam://validate/${APP}, con xdg-open). Cuando Steam termine, vuelve a comprobar el estado.`;
  const verifyButton = (page) => page.evaluate(() => {
    const b = document.getElementById('btn-verify');
    return { shown: !b.hidden && b.offsetParent !== null, enabled: !b.disabled, label: b.textContent };
  });
  const SHOWN = { shown: true, enabled: true, label: 'Verificar en Steam' };

  // Offered where the state's row says so and the shell named the folder's
  // Steam app; never where the app is unknown, never for a state that does
  // not ask for Steam.
  test('offered per state, only for a known app', async () => {
    const cases = [
      { status: withApp(UNRECOGNIZED), shown: true },
      { status: withApp(STATE('FileMissing', 'No se encuentra a021.')), shown: true },
      { status: UNRECOGNIZED, shown: false },
      { status: reply({ ...UNRECOGNIZED.value, steamAppId: '12;rm' }), shown: false },
      { status: withApp(PRISTINE), shown: false },
      { status: withApp(PATCHED), shown: false },
      { status: withApp(PARTIAL), shown: false },
    ];
    for (const c of cases) {
      const table = { patch_info: INFO, detect_game: FOUND(), get_status: c.status };
      await withPage(table, async (page) => {
        await startedUp(page);
        assert.equal((await verifyButton(page)).shown, c.shown, `${c.status.value.state} ${c.status.value.steamAppId}`);
      });
    }
  });

  // The click asks the shell with the folder (the shell finds the app
  // itself), logs what was asked, and the folder is looked at again when
  // the window gets the focus back from Steam's.
  test('asks Steam, logs it, and checks the folder again on focus', async () => {
    const table = {
      patch_info: INFO, detect_game: FOUND(),
      get_status: [withApp(UNRECOGNIZED), withApp(UNRECOGNIZED), withApp(UNRECOGNIZED), PRISTINE],
      verify_in_steam: held(reply({ ok: true, message: ASKED })),
    };
    await withPage(table, async (page) => {
      await startedUp(page);
      assert.deepStrictEqual(await verifyButton(page), SHOWN);
      await page.click('#btn-verify');
      await waitingFor(page, 'verify_in_steam');
      const busy = await read(page);
      assert.equal(busy.status.kind, 'busy');
      assert.deepStrictEqual(busy.buttons, buttons(false, false, false));
      assert.equal((await verifyButton(page)).enabled, false);
      await release(page, 'verify_in_steam');
      await eventually(page, [ASKED, 'ok'], (s) => s.log.at(-1));
      await eventually(page, 'error', (s) => s.status.kind);
      const calls = (await read(page)).calls.map((c) => c.command);
      assert.deepStrictEqual(calls, ['patch_info', 'detect_game', 'get_status', 'verify_in_steam', 'get_status']);
      assert.deepStrictEqual((await read(page)).calls[3], call('verify_in_steam', GAME));
      // Back from Steam: checked again, until the state no longer asks for it.
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await eventually(page, 6, (s) => s.calls.length);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await eventually(page, status('ready', PRISTINE.value.message), (s) => s.status);
      assert.equal((await verifyButton(page)).shown, false);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await new Promise((r) => setTimeout(r, 200));
      assert.equal((await read(page)).calls.length, 7);
    });
  });

  test('a failed request is said where the eye is', async () => {
    const failed = 'No se pudo pedir a Steam que verifique el juego ' +
      `(steam://validate/${APP}): no hay xdg-open, gio ni steam en PATH`;
    const table = {
      patch_info: INFO, detect_game: FOUND(), get_status: withApp(UNRECOGNIZED),
      verify_in_steam: reply({ ok: false, message: failed }),
    };
    await withPage(table, async (page) => {
      await startedUp(page);
      await page.click('#btn-verify');
      await eventually(page, [failed, 'err'], (s) => s.log.at(-1));
      assert.equal(await page.evaluate(() => document.getElementById('notice').textContent), failed);
    });
  });

  // The line Steam's record adds goes under the state's own, and the page
  // still fits its window with both and the button row of three.
  test('a second line of the status stands under the first, and the page fits', async () => {
    const first = 'Estos archivos no coinciden ni con el original ni con el parcheado: a021, a036, ' +
      'sharedassets0.assets. Puede que Steam haya actualizado el juego; verifica la integridad de los archivos.';
    const second = 'Steam actualizó el juego el 17 de diciembre de 2025. Espera una versión nueva de la ' +
      'traducción, o verifica el juego en Steam para jugar en inglés.';
    const table = {
      patch_info: INFO, detect_game: FOUND(),
      get_status: reply({ state: 'Unrecognized', message: first + '\n' + second, steamAppId: APP }),
    };
    await withPage(table, async (page) => {
      await startedUp(page);
      const shown = await page.evaluate(() => {
        const text = document.getElementById('status-text');
        const more = text.querySelector('.status-more');
        const scroller = document.scrollingElement;
        return {
          first: text.firstChild.textContent,
          more: more && more.textContent,
          moreBelow: more && more.getBoundingClientRect().top >=
            text.firstChild.parentElement.getBoundingClientRect().top + 12,
          fits: scroller.scrollHeight <= window.innerHeight,
        };
      });
      assert.deepStrictEqual(shown, { first, more: second, moreBelow: true, fits: true });
      assert.deepStrictEqual(await verifyButton(page), SHOWN);
    });
  });

  // A restore that left files only Steam can repair names the app: the
  // next state offers the verification whatever its row says.
  test('offered after a restore that left files for Steam', async () => {
    const left = 'Restaurados al inglés original 5 archivos, pero el juego no ha quedado en inglés ' +
      'original.\nSin restaurar, porque su copia de seguridad no es el original: a021.';
    const table = {
      patch_info: INFO, detect_game: FOUND(), get_status: [withApp(PATCHED), withApp(PARTIAL)],
      restore: reply({ ok: false, message: left, steamAppId: APP }),
    };
    await withPage(table, async (page) => {
      await startedUp(page);
      assert.equal((await verifyButton(page)).shown, false);
      await page.click('#btn-restore');
      await eventually(page, status('ready', PARTIAL.value.message), (s) => s.status);
      assert.deepStrictEqual(await verifyButton(page), SHOWN);
    });
  });
});

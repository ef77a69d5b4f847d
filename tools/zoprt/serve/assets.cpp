#include "assets.hpp"

namespace zoprt::serve {

std::string pageHtml(std::string_view view, std::string_view csrfToken, std::size_t printer) {
  // Only fixed words and the server's own hex token go into the markup.
  std::string html = R"ZO(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="csrf-token" content=")ZO";
  html += csrfToken;
  html += R"ZO(">
<title>zoprt printers</title>
<link rel="stylesheet" href="/assets/app.css">
<script src="/assets/app.js" defer></script>
</head>
<body data-view=")ZO";
  html += view;
  html += "\" data-printer=\"" + std::to_string(printer) + "\">";
  html += R"ZO(
<header><a href="/" class="brand">zoprt printers</a><span id="live" class="live" data-live="no">connecting</span></header>
<main id="main"></main>
</body>
</html>
)ZO";
  return html;
}

const std::string_view kAppStyle = R"ZO(
:root { --ok:#1b7f3b; --warn:#a86b00; --bad:#b3261e; --off:#666; --bg:#f5f6f8; --card:#fff; }
* { box-sizing: border-box; }
body { margin:0; font-family: system-ui, sans-serif; background:var(--bg); color:#1d1d1f; }
header { display:flex; justify-content:space-between; align-items:center; padding:.6rem 1rem;
  background:#20232a; color:#fff; }
header a { color:#fff; text-decoration:none; font-weight:600; }
.live { font-size:.8rem; padding:.1rem .5rem; border-radius:1rem; background:#555; }
.live[data-live="yes"] { background:var(--ok); }
main { padding:1rem; }
.grid { display:grid; grid-template-columns:repeat(auto-fill, minmax(320px, 1fr)); gap:1rem; }
.card, section { background:var(--card); border-radius:8px; padding:.8rem 1rem;
  box-shadow:0 1px 3px rgba(0,0,0,.15); }
section { margin-bottom:1rem; }
.card h2, section h2 { font-size:1.05rem; margin:.1rem 0 .4rem; }
.card h2 a { color:inherit; }
.sub { color:#555; font-size:.85rem; }
.state { display:inline-block; padding:.05rem .5rem; border-radius:1rem; color:#fff;
  font-size:.8rem; background:var(--off); }
.state[data-state="ready"] { background:var(--ok); }
.state[data-state="warning"] { background:var(--warn); }
.state[data-state="stopped"], .state[data-state="unreachable"] { background:var(--bad); }
.condition { margin:.4rem 0; font-weight:600; }
.condition[data-none="yes"] { font-weight:normal; color:#555; }
.row { display:flex; align-items:center; gap:.5rem; font-size:.85rem; margin:.15rem 0; }
.row .label { flex:0 0 9rem; overflow:hidden; text-overflow:ellipsis; white-space:nowrap; }
meter, progress { flex:1; height:1rem; }
.counts { display:flex; flex-wrap:wrap; gap:.3rem 1rem; font-size:.85rem; margin-top:.3rem; }
.flag-on { color:var(--bad); font-weight:600; }
table { border-collapse:collapse; font-size:.85rem; width:100%; }
td, th { text-align:left; padding:.2rem .4rem; border-bottom:1px solid #e3e3e3; vertical-align:top; }
.panel { display:inline-block; background:#1e3b1e; color:#b8f5b8; padding:.6rem .8rem; border-radius:6px;
  font-family:ui-monospace, monospace; font-size:1.1rem; line-height:1.4; }
.panel div { white-space:pre; }
.buttons { margin-top:.5rem; display:flex; flex-wrap:wrap; gap:.4rem; }
button { padding:.3rem .7rem; border:1px solid #888; border-radius:4px; background:#fafafa; cursor:pointer; }
button.danger { border-color:var(--bad); color:var(--bad); }
button:disabled { opacity:.5; cursor:default; }
input[type=text] { font-family:ui-monospace, monospace; width:16rem; }
.message { margin:.4rem 0; font-size:.9rem; }
.message[data-kind="error"] { color:var(--bad); }
.cols { display:grid; grid-template-columns:repeat(auto-fit, minmax(420px, 1fr)); gap:1rem; }
pre.json { font-size:.75rem; max-height:20rem; overflow:auto; background:#f0f0f0; padding:.5rem; }
.history-banner { background:#fdecea; color:var(--bad); padding:.5rem 1rem; border-radius:6px; margin-bottom:1rem; }
svg.chart { width:100%; height:auto; background:#fafbfc; border:1px solid #e3e3e3; border-radius:4px; }
svg.chart text { font-size:10px; fill:#555; }
svg.chart .axis { stroke:#bbb; stroke-width:1; }
svg.chart .bar { fill:#4a78c2; }
.legend { display:flex; gap:1rem; font-size:.8rem; margin:.2rem 0; }
.legend span::before { content:''; display:inline-block; width:.8rem; height:.25rem; margin-right:.3rem;
  vertical-align:middle; background:var(--swatch); }
ul.highlights { margin:.2rem 0; padding-left:1.2rem; font-size:.9rem; }
)ZO";

const std::string_view kAppScript = R"ZO(
'use strict';
// Every text from a printer goes into the page through textContent (el, setText), never
// as markup.
const csrf = document.querySelector('meta[name="csrf-token"]').content;
const view = document.body.dataset.view;
const printerId = Number(document.body.dataset.printer);
const main = document.getElementById('main');

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'text') node.textContent = v;
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) node.addEventListener(ev, fn);
    else if (k.startsWith('data-')) node.dataset[k.slice(5).replace(/-(.)/g, (m, c) => c.toUpperCase())] = v;
    else node[k] = v;
  }
  for (const c of children) if (c !== null && c !== undefined)
    node.append(typeof c === 'string' ? document.createTextNode(c) : c);
  return node;
}
function setText(id, text) { const n = document.getElementById(id); if (n) n.textContent = text; }

async function api(method, path, body, raw) {
  const options = { method, headers: { 'X-CSRF-Token': csrf }, credentials: 'same-origin' };
  if (body !== undefined) {
    if (raw) { options.body = body; options.headers['Content-Type'] = 'application/octet-stream'; }
    else { options.body = JSON.stringify(body); options.headers['Content-Type'] = 'application/json'; }
  }
  const response = await fetch(path, options);
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (!response.ok) throw new Error((data && data.error) || ('HTTP ' + response.status));
  return data;
}

function showMessage(id, text, isError) {
  const n = document.getElementById(id);
  if (!n) return;
  n.textContent = text;
  n.dataset.kind = isError ? 'error' : 'info';
}

function conditionText(c) {
  return c ? c.name + ' (alert ' + c.alert + ')' : 'No condition';
}

// --- a printer's card ----------------------------------------------------------------
function renderCard(card, linked) {
  const id = 'card-' + card.id;
  const title = card.deviceName || card.portDescription || card.port;
  const heading = linked ? el('a', { href: '/printer/' + card.id, text: title, id: id + '-link' })
                         : document.createTextNode(title);
  const node = el('div', { className: 'card', id },
    el('h2', {}, heading),
    el('div', { className: 'sub', id: id + '-where', text: card.server + ' / ' + card.port +
      (card.serialNumber ? '  \u00b7  ' + card.serialNumber : '') }),
    el('div', { className: 'sub', id: id + '-descr', text: card.portDescription || '' }),
    el('span', { className: 'state', id: id + '-state', 'data-state': card.state, text: card.state }),
    el('div', { className: 'condition', id: id + '-condition', 'data-none': card.condition ? 'no' : 'yes',
      'data-alert': card.condition ? String(card.condition.alert) : '', text: conditionText(card.condition) }));
  if (!card.available && card.error) node.append(el('div', { className: 'message', 'data-kind': 'error', text: card.error }));
  for (const s of card.supplies)
    node.append(el('div', { className: 'row' }, el('span', { className: 'label', text: 'Supply ' + s.supply + (s.role ? ' (' + s.role + ')' : '') }),
      el('meter', { min: 0, max: 100, low: 11, high: 30, optimum: 100, value: s.level, id: id + '-supply-' + s.supply }),
      el('span', { text: s.level === null ? (s.levelWord || 'unknown') : s.level + ' %' })));
  for (const t of card.trays) {
    const name = t.name || ('Source ' + t.source);
    const state = t.empty ? 'empty' : (t.state === null ? 'not reported' : 'loaded (state ' + t.state + ')');
    node.append(el('div', { className: 'row tray' }, el('span', { className: 'label', text: name }),
      el('span', { className: t.empty ? 'flag-on' : '', text: state + (t.capacity ? ', ' + t.capacity + ' sheets' : '') })));
  }
  for (const b of card.bins)
    node.append(el('div', { className: 'row bin' }, el('span', { className: 'label', text: b.name || 'Bin' }),
      el('span', { text: (b.capacity ? b.capacity + ' sheets' : '') })));
  if (card.bins.length) node.append(el('div', { className: 'row', id: id + '-output',
    text: card.outputFull ? 'An output bin is full' : 'Output bins not full' }));
  const counts = el('div', { className: 'counts' });
  if (card.pageCounts) {
    for (const [key, counter] of Object.entries(card.pageCounts))
      counts.append(el('span', { id: id + '-' + key, title: counter.name, text: counter.name + ': ' + (counter.value === null ? 'unknown' : counter.value) }));
  }
  for (const [category, n] of Object.entries(card.conditionCounts))
    if (n) counts.append(el('span', { className: 'flag-on', text: category + ': ' + n }));
  node.append(counts);
  return node;
}

function placeCard(container, card, linked) {
  const fresh = renderCard(card, linked);
  const old = document.getElementById(fresh.id);
  // A card that shows nothing new stays, so that a pointer on it is not disturbed.
  if (!old) container.append(fresh);
  else if (!old.isEqualNode(fresh)) old.replaceWith(fresh);
}

// --- live updates ----------------------------------------------------------------------
async function retryStream(again) {
  let wait = 5;
  try {
    // HEAD opens no stream; a full server answers it 503 with its Retry-After.
    const probe = await fetch('/api/events', { method: 'HEAD', credentials: 'same-origin' });
    const after = parseInt(probe.headers.get('Retry-After') || '', 10);
    if (probe.status === 503 && after > 0) wait = Math.min(after, 300);
    else if (probe.ok) wait = 1;
  } catch (e) {
    wait = 5;
  }
  // Spread out the retries of many pages.
  setTimeout(again, (wait + Math.random() * wait * 0.2) * 1000);
}

function connect(onCard, onJobs) {
  const live = document.getElementById('live');
  const source = new EventSource('/api/events');
  source.addEventListener('open', () => { live.dataset.live = 'yes'; live.textContent = 'live'; });
  source.addEventListener('error', () => {
    live.dataset.live = 'no';
    live.textContent = 'reconnecting';
    // The browser retries a stream that broke, but not one that was refused (503 when too
    // many are open): ask how long to wait, and open a new stream then.
    if (source.readyState === EventSource.CLOSED) retryStream(() => connect(onCard, onJobs));
  });
  source.addEventListener('printer', (e) => onCard(JSON.parse(e.data)));
  source.addEventListener('jobs', (e) => { if (onJobs) onJobs(JSON.parse(e.data)); });
}

// --- the printers page -------------------------------------------------------------
function printersView() {
  main.append(el('h1', { text: 'Printers' }),
    el('p', {}, el('a', { href: '/add-printers', id: 'add-printers-link', text: 'Add printers' })));
  const grid = el('div', { className: 'grid', id: 'printers' });
  main.append(grid);
  connect((card) => placeCard(grid, card, true));
  historyHighlights();
}

// --- a printer's page ----------------------------------------------------------------
function kvTable(object, prefix) {
  const table = el('table');
  const walk = (value, path) => {
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      for (const [k, v] of Object.entries(value)) walk(v, path ? path + '.' + k : k);
    } else if (Array.isArray(value) && value.some((v) => v !== null && typeof v === 'object')) {
      value.forEach((v, i) => walk(v, path + '[' + (i + 1) + ']'));
    } else {
      table.append(el('tr', {}, el('th', { text: path }),
        el('td', { text: Array.isArray(value) ? value.join(', ') : String(value) })));
    }
  };
  walk(object, prefix || '');
  return table;
}

function printerView() {
  const base = '/api/printers/' + printerId;
  const top = el('div', { id: 'printer-card' });
  main.append(top);
  const cols = el('div', { className: 'cols' });
  main.append(cols);

  // Panel
  const panelBox = el('div', { className: 'panel', id: 'panel' });
  for (let i = 0; i < 4; ++i) panelBox.append(el('div', { id: 'panel-line-' + i, text: ' '.repeat(20) }));
  const lockState = el('span', { id: 'panel-lock', text: '' });
  const press = (body) => async () => {
    try { await api('POST', base + '/panel', body); showMessage('panel-message', 'Done'); }
    catch (e) { showMessage('panel-message', e.message, true); }
  };
  cols.append(el('section', { id: 'panel-section' }, el('h2', { text: 'Operator panel' }), panelBox,
    el('div', { className: 'buttons' },
      el('button', { id: 'btn-online', text: 'Online', on: { click: press({ action: 'press', button: 1 }) } }),
      el('button', { id: 'btn-menu', text: 'Menu', on: { click: press({ action: 'press', button: 2 }) } }),
      el('button', { id: 'btn-item', text: 'Item', on: { click: press({ action: 'press', button: 3 }) } }),
      el('button', { id: 'btn-continue', text: 'Continue', on: { click: press({ action: 'continue' }) } }),
      el('button', { id: 'btn-reset', text: 'Reset', on: { click: press({ action: 'reset' }) } }),
      el('button', { id: 'btn-lock', text: 'Lock', on: { click: press({ action: 'lock' }) } }),
      el('button', { id: 'btn-unlock', text: 'Unlock', on: { click: press({ action: 'unlock' }) } })),
    el('div', { className: 'sub' }, 'Panel lock: ', lockState),
    el('div', { className: 'message', id: 'panel-message' })));

  // Status
  const statusBox = el('div', { id: 'status-detail' });
  cols.append(el('section', { id: 'status-section' }, el('h2', { text: 'Status' }), statusBox));
  historyCharts(cols);

  // Quick setup
  const targets = el('select', { id: 'clone-target' });
  const upload = el('input', { type: 'file', id: 'setup-upload' });
  const progress = el('progress', { id: 'setup-progress', max: 1, value: 0 });
  const cancel = el('button', { id: 'setup-cancel', text: 'Cancel', disabled: true });
  const download = el('a', { id: 'setup-download', href: base + '/setup/file', text: 'Download the last received setup file', hidden: true });
  let currentJob = null;
  const startJob = (promise) => promise.then((job) => { currentJob = job.id; showJob(job); })
    .catch((e) => showMessage('setup-message', e.message, true));
  cancel.addEventListener('click', async () => {
    if (currentJob === null) return;
    try { await api('POST', '/api/jobs/' + currentJob + '/cancel'); } catch (e) { showMessage('setup-message', e.message, true); }
  });
  const variablesSet = el('div', { id: 'setup-variables', className: 'sub' });
  cols.append(el('section', { id: 'setup-section' }, el('h2', { text: 'Quick setup' }),
    el('div', { className: 'buttons' },
      el('button', { id: 'setup-receive', text: 'Receive settings', on: { click: () => startJob(api('POST', base + '/setup/receive')) } }),
      upload,
      el('button', { id: 'setup-send', text: 'Send file', on: { click: async () => {
        const f = upload.files[0];
        if (!f) { showMessage('setup-message', 'Choose a setup file first', true); return; }
        try {
          const bytes = await f.arrayBuffer();
          const force = confirmChanges(await api('POST', base + '/setup/preview', bytes, true), 'this printer');
          if (force === null) { showMessage('setup-message', 'Nothing was sent'); return; }
          startJob(api('POST', base + '/setup/send' + (force ? '?force=1' : ''), bytes, true));
        } catch (e) { showMessage('setup-message', e.message, true); }
      } } })),
    el('div', { className: 'buttons' }, el('span', { text: 'Clone onto' }), targets,
      el('button', { id: 'setup-clone', text: 'Clone', on: { click: async () => {
        const pair = { from: printerId, to: Number(targets.value) };
        try {
          const force = confirmChanges(await api('POST', '/api/clone/preview', pair), 'printer ' + pair.to);
          if (force === null) { showMessage('setup-message', 'Nothing was sent'); return; }
          startJob(api('POST', '/api/clone', Object.assign({ force: force }, pair)));
        } catch (e) { showMessage('setup-message', e.message, true); }
      } } })),
    el('div', { className: 'row' }, progress, el('span', { id: 'setup-percent', text: '' }), cancel),
    el('div', { className: 'message', id: 'setup-message' }), variablesSet, download));

  // Shows what a send would change and asks to go on: null to stop, else whether the
  // send must be forced (a file of another backend kind or model).
  function confirmChanges(diff, where) {
    const shown = (text, hex) => text === null || text === undefined ? (hex === null ? '(unreadable)' : hex === '' ? '(empty)' : hex) : JSON.stringify(text);
    const lines = diff.changes.slice(0, 20).map((c) => c.id + (c.name ? ' ' + c.name : '') + ': ' +
      shown(c.currentText, c.current) + ' -> ' + shown(c.fileText, c.file));
    if (diff.changes.length > 20) lines.push('... and ' + (diff.changes.length - 20) + ' more');
    const head = diff.count + ' of ' + diff.total + ' settings of ' + where + ' would change';
    if (!window.confirm(head + (lines.length ? ':\n' + lines.join('\n') : '') + '\n\nGo on?')) return null;
    if (diff.originMismatch === null) return false;
    return window.confirm('Refused unless forced: ' + diff.originMismatch +
      '.\n\nSend anyway, once every value fits this printer?') ? true : null;
  }

  function showJob(job) {
    progress.max = Math.max(job.progressCount, 1);
    progress.value = job.progressEvents;
    progress.dataset.result = job.result;
    setText('setup-percent', job.progressCount ? Math.floor(100 * job.progressEvents / job.progressCount) + ' %' : '');
    cancel.disabled = job.result !== 'running';
    showMessage('setup-message', job.result === 'running' ? job.kind + ': ' + job.phase + ' ' + job.progressEvents + '/' + job.progressCount
                                                          : job.message, job.result === 'failed');
    const refused = (job.settings || []).filter((o) => o.outcome === 'refused');
    variablesSet.textContent = refused.length ? 'Refused: ' + refused.map((o) => o.id + ' ' + o.reason + (o.code !== undefined ? ' (result ' + o.code + ')' : '')).join('; ')
      : job.result === 'cancelled' && job.variablesSet.length ? 'Set before the cancel: ' + job.variablesSet.join(' ') : '';
    if (job.result !== 'running' && job.kind === 'receive') updateDownload();
  }

  // Variables
  const varBody = el('tbody');
  const loadVariables = async () => {
    try {
      const data = await api('GET', base + '/variables');
      varBody.replaceChildren();
      for (const v of data.variables) {
        // A printer that keeps its settings as text (IPP, SNMP) is edited in that text.
        const asText = v.valueText !== null && v.valueText !== undefined;
        const input = el('input', { type: 'text', value: asText ? v.valueText : (v.value || ''), id: 'var-input-' + v.id });
        varBody.append(el('tr', { id: 'var-' + v.id }, el('td', { text: v.id }),
          el('td', { text: v.name || '' }), el('td', {}, input), el('td', { text: asText ? v.value : v.text === null || v.text === undefined ? '' : v.text }),
          el('td', {}, el('button', { text: 'Set', on: { click: async () => {
            try { const r = await api('POST', base + '/variables', asText ? { id: v.id, text: input.value } : { id: v.id, value: input.value });
              showMessage('var-message', 'Set ' + r.id + ' to ' + (asText ? JSON.stringify(r.valueText) : r.value)); }
            catch (e) { showMessage('var-message', e.message, true); } } } }))));
      }
      showMessage('var-message', data.protocol + ' printer, ' + data.variables.length + ' variables');
    } catch (e) { showMessage('var-message', e.message, true); }
  };
  cols.append(el('section', { id: 'variables-section' }, el('h2', { text: 'Printer variables' }),
    el('button', { id: 'var-load', text: 'Read variables', on: { click: loadVariables } }),
    el('div', { className: 'message', id: 'var-message' }),
    el('table', {}, el('thead', {}, el('tr', {}, el('th', { text: 'Id' }), el('th', { text: 'Name' }), el('th', { text: 'Value (text or hex)' }),
      el('th', { text: 'Bytes / text' }), el('th'))), varBody)));

  // Files
  const device = el('select', { id: 'files-device' }, el('option', { value: 'ram', text: 'RAM' }),
    el('option', { value: 'flash', text: 'FLASH' }), el('option', { value: 'disk', text: 'DISK' }));
  const filesBody = el('tbody', { id: 'files-body' });
  const loadFiles = async () => {
    try {
      const d = await api('GET', base + '/files/' + device.value);
      filesBody.replaceChildren();
      for (const f of d.files) {
        const to = el('select', {}, ...['ram', 'flash', 'disk'].filter((x) => x !== device.value)
          .map((x) => el('option', { value: x, text: x.toUpperCase() })));
        const replace = el('input', { type: 'checkbox', title: 'replace' });
        filesBody.append(el('tr', { className: 'file' }, el('td', { className: 'file-name', text: f.name }),
          el('td', { text: String(f.size) }),
          el('td', {}, el('button', { text: 'Copy to', on: { click: () => fileAction('copy', { name: f.name, to: to.value, replace: replace.checked }) } }),
            to, replace, ' replace'),
          el('td', {}, el('button', { className: 'danger', text: 'Delete', on: { click: () => {
            if (window.confirm('Delete ' + f.name + ' from ' + d.device + '?')) fileAction('delete', { name: f.name });
          } } }))));
      }
      showMessage('files-message', d.device + ': ' + d.capacity + ' bytes, ' + d.free + ' free, ' + d.files.length + ' files');
    } catch (e) { filesBody.replaceChildren(); showMessage('files-message', e.message, true); }
  };
  const fileAction = async (what, body) => {
    try { await api('POST', base + '/files/' + device.value + '/' + what, body); await loadFiles(); }
    catch (e) { showMessage('files-message', e.message, true); }
  };
  device.addEventListener('change', loadFiles);
  cols.append(el('section', { id: 'files-section' }, el('h2', { text: 'Device files' }),
    el('div', { className: 'buttons' }, device,
      el('button', { id: 'files-load', text: 'List', on: { click: loadFiles } }),
      el('button', { id: 'files-format', className: 'danger', text: 'Format', on: { click: () => {
        const label = device.value.toUpperCase();
        if (window.confirm('Format ' + label + '? Every file on it is erased.')) fileAction('format', { confirm: label });
      } } })),
    el('div', { className: 'message', id: 'files-message' }),
    el('table', {}, el('thead', {}, el('tr', {}, el('th', { text: 'Name' }), el('th', { text: 'Size' }), el('th'), el('th'))), filesBody)));

  // Identity
  const infoBox = el('div', { id: 'info-detail' });
  main.append(el('section', { id: 'info-section' }, el('h2', { text: 'Identity and description' }), infoBox));

  let identityShown = false;
  const refresh = async (card) => {
    const fresh = renderCard(card, false);
    if (!top.firstChild || !top.firstChild.isEqualNode(fresh)) top.replaceChildren(fresh);
    if (card.panel) {
      card.panel.lines.forEach((line, i) => setText('panel-line-' + i, line));
      lockState.textContent = card.panel.locked === null ? 'not reported' : (card.panel.locked ? 'locked' : 'unlocked');
    } else {
      setText('panel-line-0', 'no panel');
    }
    try {
      const d = await api('GET', base);
      if (d.status) {
        const rows = el('tbody');
        const hex = (n) => '0x' + n.toString(16).padStart(4, '0');
        for (const a of d.status.alerts) rows.append(el('tr', { className: 'alert' }, el('td', { text: String(a.alert) }),
          el('td', { text: a.message }), el('td', { text: a.categoryName }), el('td', { text: hex(a.parameter) })));
        for (const a of d.status.input.alerts) rows.append(el('tr', { className: 'alert' }, el('td', { text: String(a.alert) }),
          el('td', { text: a.message }), el('td', { text: 'input source ' + a.source }), el('td', { text: hex(a.parameter) })));
        for (const a of d.status.output.alerts) rows.append(el('tr', { className: 'alert' }, el('td', { text: String(a.alert) }),
          el('td', { text: a.message }), el('td', { text: 'output' }), el('td', { text: hex(a.parameter) })));
        const flags = Object.entries(d.status.flags).filter(([, on]) => on).map(([k]) => k);
        statusBox.replaceChildren(el('div', { text: 'Condition flags: ' + (flags.length ? flags.join(' ') : 'none') }),
          el('div', { text: 'Operator-intervention flags: ' + d.status.operatorIVFlags }),
          el('table', {}, el('thead', {}, el('tr', {}, el('th', { text: 'Alert' }), el('th', { text: 'Name' }),
            el('th', { text: 'Category' }), el('th', { text: 'Parameter' }))), rows));
      }
      if (d.identity && !identityShown) { infoBox.replaceChildren(kvTable(d.identity)); identityShown = true; }
    } catch (e) { statusBox.textContent = e.message; }
  };
  api('GET', '/api/printers').then((d) => {
    for (const p of d.printers) if (p.id !== printerId)
      targets.append(el('option', { value: String(p.id), text: p.server + ' / ' + p.port }));
  }).catch(() => {});
  connect((card) => { if (card.id === printerId) refresh(card); }, (jobs) => {
    const mine = jobs.filter((j) => j.printer === printerId || j.target === printerId);
    if (!mine.length) return;
    const job = currentJob === null ? mine[mine.length - 1] : (mine.find((j) => j.id === currentJob) || mine[mine.length - 1]);
    currentJob = job.id;
    showJob(job);
  });
  function updateDownload() {
    return fetch(base + '/setup/file', { method: 'HEAD', credentials: 'same-origin' })
    .then((r) => { download.hidden = !r.ok; }).catch(() => {});
  }
  updateDownload();
  setInterval(updateDownload, 2000);
}

// --- the login page -----------------------------------------------------------------------
function loginView() {
  const token = el('input', { type: 'password', id: 'token', autocomplete: 'current-password' });
  const form = el('form', { id: 'login' }, el('h1', { text: 'Sign in' }),
    el('p', { text: 'Give the access token of this dashboard.' }), token, ' ',
    el('button', { type: 'submit', text: 'Sign in' }), el('div', { className: 'message', id: 'login-message' }));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    try { await api('POST', '/login', { token: token.value }); window.location.assign('/'); }
    catch (err) { showMessage('login-message', err.message, true); }
  });
  main.append(form);
}

// --- the "Add printers" page: a discovery with its progress, then the printers chosen ---
function addPrintersView() {
  const networks = el('input', { type: 'text', id: 'discover-networks', size: 30,
                                 placeholder: 'e.g. 192.168.1.0/24 (empty: broadcast)' });
  const port = el('input', { type: 'number', id: 'discover-port', min: 1, max: 65535, value: 161 });
  const seconds = el('input', { type: 'number', id: 'discover-timeout', min: 1, max: 60, value: 10 });
  const start = el('button', { type: 'submit', id: 'discover-start', text: 'Search' });
  const bar = el('progress', { id: 'discover-progress', max: 100, value: 0 });
  const list = el('tbody', { id: 'discover-found' });
  const add = el('button', { type: 'button', id: 'discover-add', text: 'Add the printers chosen', disabled: true });
  let run = null;
  const form = el('form', { id: 'discover-form' },
    el('label', {}, 'SNMP networks to sweep ', networks), ' ',
    el('label', {}, 'SNMP port ', port), ' ',
    el('label', {}, 'time-out (s) ', seconds), ' ', start);
  main.append(el('h1', { text: 'Add printers' }),
    el('p', { text: 'Finds printers through DNS-SD and SNMP (a broadcast on each local network, or a sweep of the networks given) and adds the ones chosen as ports.' }),
    form, el('p', {}, bar, ' ', el('span', { id: 'discover-status', text: '' })),
    el('div', { className: 'message', id: 'discover-message' }),
    el('table', { id: 'discover-table' },
      el('thead', {}, el('tr', {}, ...['', 'Make and model', 'Serial', 'URI', 'Also', 'Port', 'Found after']
        .map((t) => el('th', { text: t })))), list),
    el('p', {}, add));
  connect(() => {});
  function shown(v) { return v === null || v === undefined ? 'unknown' : String(v); }
  function render(r) {
    list.replaceChildren();
    (r.printers || []).forEach((p, i) => {
      const served = p.servedBy ? p.servedBy.port + ' of ' + p.servedBy.computer : '';
      const box = el('input', { type: 'checkbox', className: 'discover-choice', disabled: !!p.servedBy,
                                checked: !p.servedBy, 'data-index': String(i) });
      list.append(el('tr', {}, el('td', {}, box), el('td', { text: shown(p.makeAndModel) }),
        el('td', { text: shown(p.serial) }), el('td', { text: p.uri }),
        el('td', { text: (p.otherUris || []).join(' ') }), el('td', { text: served || 'none yet' }),
        el('td', { text: p.foundAfterMs + ' ms' })));
    });
    add.disabled = !(r.printers || []).some((p) => !p.servedBy);
  }
  async function follow(id) {
    for (;;) {
      const r = await api('GET', '/api/discover/' + id);
      run = r;
      bar.value = Math.min(100, Math.round(100 * r.elapsedMs / r.timeoutMs));
      setText('discover-status', r.state === 'running'
        ? 'searching: ' + r.sightings + ' sightings after ' + r.elapsedMs + ' ms'
        : r.state === 'done' ? (r.printers.length + ' printers found in ' + r.elapsedMs + ' ms') : 'failed');
      if (r.state === 'failed') { showMessage('discover-message', r.error, true); break; }
      if (r.state === 'done') { bar.value = 100; render(r); break; }
      await new Promise((ok) => setTimeout(ok, 300));
    }
    start.disabled = false;
  }
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    start.disabled = true;
    add.disabled = true;
    list.replaceChildren();
    showMessage('discover-message', '', false);
    const body = { snmpPort: Number(port.value), timeoutSeconds: Number(seconds.value) };
    const words = networks.value.split(/[\s,]+/).filter((w) => w);
    if (words.length) body.networks = words;
    try { const r = await api('POST', '/api/discover', body); await follow(r.id); }
    catch (err) { showMessage('discover-message', err.message, true); start.disabled = false; }
  });
  add.addEventListener('click', async () => {
    const chosen = [...document.querySelectorAll('.discover-choice')]
      .filter((b) => b.checked && !b.disabled).map((b) => Number(b.dataset.index));
    try {
      const r = await api('POST', '/api/discover/' + run.id + '/add', { printers: chosen });
      const good = r.added.filter((a) => !a.error).map((a) => a.port);
      const bad = r.added.filter((a) => a.error).map((a) => a.uri + ': ' + a.error);
      showMessage('discover-message', 'Added ' + (good.join(', ') || 'nothing') + ' to ' + r.file +
        '; restart zoprt serve to watch them.' + (bad.length ? ' Not added: ' + bad.join('; ') : ''), bad.length > 0);
      add.disabled = true;
    } catch (err) { showMessage('discover-message', err.message, true); }
  });
}

// --- history: charts and lists drawn by the page itself (SVG, no outside script) --------
const svgNs = 'http://www.w3.org/2000/svg';
const chartColours = ['#1b7f3b', '#b3261e', '#a86b00', '#4a78c2', '#7b3fa0', '#00838f'];
function svgEl(tag, attrs, text) {
  const node = document.createElementNS(svgNs, tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = text;
  return node;
}
function dayLabel(ms) { return new Date(ms).toISOString().slice(5, 10); }

async function historyState() {
  try { return await api('GET', '/api/history'); } catch (e) { return { enabled: false }; }
}
function historyBanner(state) {
  if (!state.enabled || state.writable) return null;
  return el('div', { className: 'history-banner', id: 'history-banner',
    text: 'The history store ' + state.store + ' cannot be written: ' + state.error +
      ' (polling goes on; ' + state.queuedRows + ' rows wait to be written)' });
}

// Supply levels over time: each level holds until the next reading, up to now.
function supplyChart(series, fromMs, toMs) {
  const w = 600, h = 220, left = 34, right = 10, top = 10, bottom = 24;
  const svg = svgEl('svg', { viewBox: `0 0 ${w} ${h}`, class: 'chart', id: 'chart-supplies',
    role: 'img', 'aria-label': 'supply levels' });
  const x = (ms) => left + (w - left - right) * (ms - fromMs) / Math.max(1, toMs - fromMs);
  const y = (level) => top + (h - top - bottom) * (1 - Math.min(100, Math.max(0, level)) / 100);
  for (const level of [0, 25, 50, 75, 100]) {
    svg.append(svgEl('line', { x1: left, x2: w - right, y1: y(level), y2: y(level), class: 'axis' }));
    svg.append(svgEl('text', { x: 2, y: y(level) + 3 }, level + '%'));
  }
  for (let i = 0; i <= 4; ++i) {
    const ms = fromMs + (toMs - fromMs) * i / 4;
    svg.append(svgEl('text', { x: x(ms) - 12, y: h - 6 }, dayLabel(ms)));
  }
  series.forEach((s, i) => {
    let points = '';
    let last = null;
    for (const [ms, level] of s.points) {
      if (level > 100) continue;  // not a percentage
      const at = Math.max(ms, fromMs);
      if (last !== null) points += `${x(at)},${y(last)} `;
      points += `${x(at)},${y(level)} `;
      last = level;
    }
    if (last !== null) points += `${x(toMs)},${y(last)}`;
    svg.append(svgEl('polyline', { points, fill: 'none', stroke: chartColours[i % chartColours.length],
      'stroke-width': 2, 'data-supply': s.supply }));
  });
  return svg;
}

function pagesChart(days) {
  const w = 600, h = 200, left = 40, right = 10, top = 10, bottom = 24;
  const svg = svgEl('svg', { viewBox: `0 0 ${w} ${h}`, class: 'chart', id: 'chart-pages',
    role: 'img', 'aria-label': 'pages per day' });
  const max = Math.max(1, ...days.map((d) => d.pages));
  const slot = (w - left - right) / Math.max(1, days.length);
  const y = (v) => top + (h - top - bottom) * (1 - v / max);
  svg.append(svgEl('line', { x1: left, x2: w - right, y1: y(0), y2: y(0), class: 'axis' }));
  svg.append(svgEl('text', { x: 2, y: y(max) + 8 }, String(max)));
  svg.append(svgEl('text', { x: 2, y: y(0) }, '0'));
  days.forEach((d, i) => {
    const bar = svgEl('rect', { x: left + i * slot + 1, y: y(d.pages), width: Math.max(1, slot - 2),
      height: y(0) - y(d.pages), class: 'bar' });
    bar.append(svgEl('title', {}, d.day + ': ' + d.pages + ' pages'));
    svg.append(bar);
    if (i % 5 === 0) svg.append(svgEl('text', { x: left + i * slot, y: h - 6 }, d.day.slice(5)));
  });
  return svg;
}

async function historyCharts(container) {
  const state = await historyState();
  if (!state.enabled) return;
  const section = el('section', { id: 'history-section' }, el('h2', { text: 'History (30 days)' }));
  const banner = historyBanner(state);
  if (banner) section.append(banner);
  container.append(section);
  try {
    const base = '/api/history/printers/' + printerId;
    const [supplies, pages] = await Promise.all([api('GET', base + '/supplies?days=30'),
      api('GET', base + '/pages?days=30')]);
    const toMs = Date.now(), fromMs = toMs - 30 * 86400000;
    section.append(el('h3', { text: 'Supply levels' }));
    const legend = el('div', { className: 'legend' });
    supplies.supplies.forEach((s, i) => {
      const item = el('span', { text: 'supply ' + s.supply });
      item.style.setProperty('--swatch', chartColours[i % chartColours.length]);
      legend.append(item);
    });
    section.append(legend, supplyChart(supplies.supplies, fromMs, toMs));
    const forecast = el('ul', { className: 'highlights', id: 'history-forecast' });
    for (const f of supplies.forecast)
      forecast.append(el('li', { text: 'supply ' + f.supply + ': ' + f.level + '%, ' +
        (f.forecast === 'ok' ? 'runs out about ' + f.runsOut.slice(0, 10) :
          f.forecast === 'empty' ? 'empty since ' + f.runsOut.slice(0, 10) : f.forecast) }));
    section.append(forecast);
    section.append(el('h3', { text: 'Pages per day' }));
    const printer = pages.printers[0];
    const counter = printer ? printer.counters.find((c) => c.counter === 'pageCount1') : null;
    if (counter) section.append(pagesChart(counter.days));
    else section.append(el('div', { className: 'sub', text: 'no page counts recorded yet' }));
  } catch (e) { section.append(el('div', { className: 'message', 'data-kind': 'error', text: e.message })); }
}

async function historyHighlights() {
  const state = await historyState();
  if (!state.enabled) return;
  const section = el('section', { id: 'history-highlights' });
  main.insertBefore(section, document.getElementById('printers'));
  const show = async () => {
    const now = await historyState();
    const lists = el('div', { className: 'cols' });
    try {
      const h = await api('GET', '/api/history/highlights');
      const out = el('ul', { className: 'highlights', id: 'runs-out' });
      for (const s of h.runningOut)
        out.append(el('li', { text: s.server + '/' + s.port + (s.name ? ' (' + s.name + ')' : '') +
          ' supply ' + s.supply + ': ' + s.level + '%, ' +
          (s.forecast === 'empty' ? 'empty' : 'runs out about ' + s.runsOut.slice(0, 10)) }));
      if (!h.runningOut.length) out.append(el('li', { text: 'none' }));
      const jammed = el('ul', { className: 'highlights', id: 'most-jammed' });
      for (const p of h.mostJammed)
        jammed.append(el('li', { text: p.server + '/' + p.port + (p.name ? ' (' + p.name + ')' : '') +
          ': ' + p.jams + ' jam' + (p.jams === 1 ? '' : 's') + ', ' + Math.round(p.jammedSeconds / 60) + ' min' }));
      if (!h.mostJammed.length) jammed.append(el('li', { text: 'none' }));
      lists.append(el('div', {}, el('h2', { text: 'Runs out within ' + h.runsOutWithinDays + ' days' }), out),
        el('div', {}, el('h2', { text: 'Most jammed this month' }), jammed));
    } catch (e) { lists.append(el('div', { className: 'message', 'data-kind': 'error', text: e.message })); }
    const banner = historyBanner(now);
    section.replaceChildren(...(banner ? [banner] : []), lists);
  };
  await show();
  setInterval(show, 60000);
}

if (view === 'printers') printersView();
else if (view === 'add-printers') addPrintersView();
else if (view === 'printer') printerView();
else if (view === 'login') loginView();
)ZO";

}  // namespace zoprt::serve

/*
 * Builds the dashboard's page shell and holds its style sheet, script and icon as literals inside
 * the program. pageHtml() writes an almost empty document that carries three values: the token,
 * the name of the view and the printer's number. The script reads them at load, starts the
 * matching view and builds everything visible from the JSON API and the event stream. The style
 * sheet colours those elements through the classes, ids and data attributes that the script sets,
 * so a renamed one has to change in both literals, and in the shell where it stands there.
 */
#include "assets.hpp"

namespace zoprt::serve {

// Joins fixed pieces of markup with the three values in document order. view and csrfToken go into
// double-quoted attributes unchanged, without escaping, so a caller must pass words that hold no
// quote, ampersand or angle bracket. view has to be one of the four words that the end of
// kAppScript tests for. No printer data is written here: names, states and errors reach the page
// later as JSON, and the script sets them as text. Keep it that way when adding a field, or give
// the new value escaping of its own.
std::string pageHtml(std::string_view view, std::string_view csrfToken, std::size_t printer) {
  // Only fixed words and the server's own hex token go into the markup.
  std::string html = R"ZO(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="csrf-token" content=")ZO";
  // The script reads this value once, at load, and api() repeats it in the X-CSRF-Token header of
  // every request it makes, GET as well as POST. The token must therefore stay acceptable for as
  // long as a page remains open, since nothing in the script fetches a new one. Three requests do
  // not go through api() and lack the header: the event stream, the HEAD probe of /api/events and
  // the HEAD check for a received setup file. A handler for those cannot ask for the token.
  html += csrfToken;
  // This piece begins by closing the content attribute opened before the token. The paths of the
  // icon, style sheet and script start at the root, so the same shell works at / and at
  // /printer/3, where a relative path would resolve under /printer/. The defer attribute is needed
  // because the script stands in the head but looks up the body's data attributes, main and the
  // live mark as soon as it runs; deferred, it runs once the whole document is parsed. The
  // color-scheme entry lets the browser draw its own controls to match the dark colours in
  // kAppStyle.
  html += R"ZO(">
<title>zoprt printers</title>
<meta name="color-scheme" content="light dark">
<link rel="icon" href="/assets/favicon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/assets/app.css">
<script src="/assets/app.js" defer></script>
</head>
<body data-view=")ZO";
  // The last lines of kAppScript compare this word with "printers", "add-printers", "printer" and
  // "login" and call one view function. A word that matches none leaves the page with its header
  // and an empty main, and no error is shown. A new view therefore needs both a branch there and a
  // caller that passes its word. The word also decides what the page asks of the server: the login
  // view only posts the token typed in, while the other three open the event stream at once and so
  // need a signed-in session where the server demands one.
  html += view;
  // Only the printer view and its history charts use this number, so for the other views its value
  // does not matter. The script turns it into a Number and puts it into its paths: 3 leads to
  // /api/printers/3 and /api/history/printers/3. It also picks this page's cards and jobs out of
  // the stream with a strict comparison, so the ids in the server's JSON must be numbers; a string
  // "3" would never match, and the page would stay without its card. The same number is the source
  // of a clone and is left out of the list of targets.
  html += "\" data-printer=\"" + std::to_string(printer) + "\">";
  // Every view appends to main, and connect() needs the live mark, so both ids must stay. The mark
  // starts as "no" and turns to "yes" when the stream opens. After an error the browser reconnects
  // by itself unless it has closed the source, as it does on a refusal. Then retryStream() sends a
  // HEAD: a 503 with Retry-After 30 waits 30 s plus up to a fifth, so 30 to 36 s; more than 300
  // counts as 300; a good answer waits about 1 s and anything else about 5 s. The random part
  // keeps many open pages from returning together.
  html += R"ZO(
<header><a href="/" class="brand">zoprt printers</a><span id="live" class="live" data-live="no">connecting</span></header>
<main id="main"></main>
</body>
</html>
)ZO";
  // The string owns copies of all its pieces, so the views passed in may end once the call
  // returns. It holds the token, so a finished page belongs to the session that token was made for
  // and must not be kept and handed to another. The three assets below hold nothing of that kind
  // and are the same for every reader. The page shows no printer until the script has run and the
  // stream has delivered its first card.
  return html;
}

// Colours are custom properties, and the dark block redefines only those that differ, so a new
// colour usually needs a value in both. A state's colour hangs on its data-state word; "starting"
// has no rule and keeps the grey of --off. An unknown level is hatched through data-unknown and
// never drawn as an empty gauge, which would read as 0 %. The variables table has a fixed layout
// with widths by column position, so they must follow the cell order in loadVariables(): name,
// text, input, id, button. The text may hold anything but the closing delimiter, a parenthesis
// followed by ZO and a quote.
const std::string_view kAppStyle = R"ZO(
:root { --ok:#1b7f3b; --warn:#a86b00; --bad:#b3261e; --off:#666; --bg:#f5f6f8; --card:#fff;
  --fg:#1d1d1f; --muted:#555; --line:#e3e3e3; --button:#fafafa; --code:#f0f0f0; --track:#e4e6ea;
  --config:#6a3fb5; }
@media (prefers-color-scheme: dark) {
  :root { --ok:#3fa45f; --warn:#d39a2c; --bad:#e2574c; --off:#8a8a8a; --bg:#16181c; --card:#23262c;
    --fg:#e6e6e6; --muted:#a4a8b0; --line:#3a3e46; --button:#2f333a; --code:#1c1f24; --track:#3a3e46;
    --config:#9f7ce0; }
  a { color:#8ab4f8; }
  input, select { background:var(--button); color:var(--fg); border:1px solid #555; }
}
* { box-sizing: border-box; }
body { margin:0; font-family: system-ui, sans-serif; background:var(--bg); color:var(--fg); }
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
.sub { color:var(--muted); font-size:.85rem; }
.state { display:inline-block; padding:.05rem .5rem; border-radius:1rem; color:#fff;
  font-size:.8rem; background:var(--off); }
.state[data-state="ready"] { background:var(--ok); }
.state[data-state="warning"] { background:var(--warn); }
.state[data-state="stopped"], .state[data-state="unreachable"] { background:var(--bad); }
.state[data-state="misconfigured"] { background:var(--config); }
.condition { margin:.4rem 0; font-weight:600; }
.condition[data-none="yes"] { font-weight:normal; color:var(--muted); }
.row { display:flex; align-items:center; gap:.5rem; font-size:.85rem; margin:.15rem 0; }
.row .label { flex:0 0 9rem; overflow:hidden; text-overflow:ellipsis; white-space:nowrap; }
meter, progress { flex:1; height:1rem; }
.counts { display:flex; flex-wrap:wrap; gap:.3rem 1rem; font-size:.85rem; margin-top:.3rem; }
.flag-on { color:var(--bad); font-weight:600; }
table { border-collapse:collapse; font-size:.85rem; width:100%; }
td, th { text-align:left; padding:.2rem .4rem; border-bottom:1px solid var(--line); vertical-align:top; }
.panel { display:inline-block; background:#1e3b1e; color:#b8f5b8; padding:.6rem .8rem; border-radius:6px;
  font-family:ui-monospace, monospace; font-size:1.1rem; line-height:1.4; }
.panel div { white-space:pre; }
.buttons { margin-top:.5rem; display:flex; flex-wrap:wrap; gap:.4rem; }
button { padding:.3rem .7rem; border:1px solid #888; border-radius:4px; background:var(--button);
  color:var(--fg); cursor:pointer; }
button.danger { border-color:var(--bad); color:var(--bad); }
button:disabled { opacity:.5; cursor:default; }
input[type=text] { font-family:ui-monospace, monospace; width:16rem; }
.message { margin:.4rem 0; font-size:.9rem; }
.message[data-kind="error"] { color:var(--bad); }
.cols { display:grid; grid-template-columns:repeat(auto-fit, minmax(420px, 1fr)); gap:1rem; }
pre.json { font-size:.75rem; max-height:20rem; overflow:auto; background:var(--code); padding:.5rem; }
.summary { display:flex; flex-wrap:wrap; gap:.6rem; margin-bottom:.8rem; }
.summary button { display:flex; flex-direction:column; align-items:flex-start; min-width:8.5rem;
  padding:.4rem .8rem; border-radius:8px; border:1px solid var(--line); background:var(--card); }
.summary button[aria-pressed="true"] { outline:2px solid #4a7bd0; }
.summary .count { font-size:1.5rem; font-weight:700; }
.summary .what { font-size:.8rem; color:var(--muted); }
.summary [data-kind="attention"] .count { color:var(--warn); }
.summary [data-kind="offline"] .count { color:var(--bad); }
.summary [data-kind="misconfigured"] .count { color:var(--config); }
.toolbar { display:flex; flex-wrap:wrap; gap:.5rem; align-items:center; margin-bottom:.8rem; font-size:.9rem; }
.toolbar input[type=search] { width:14rem; }
.gauge { flex:1; height:.8rem; background:var(--track); border-radius:.4rem; overflow:hidden; min-width:4rem; }
.gauge .fill { height:100%; background:#4a7bd0; }
.gauge[data-unknown="yes"] { background:repeating-linear-gradient(45deg, var(--track), var(--track) 4px,
  transparent 4px, transparent 8px); }
.row .value { flex:0 1 auto; min-width:0; overflow-wrap:anywhere; }
.row.supply .value { flex:0 0 auto; white-space:nowrap; }
.row[data-alarm="yes"] .value { color:var(--bad); font-weight:600; }
.misconfigured { margin:.4rem 0; padding:.4rem .6rem; border-left:3px solid var(--config); font-size:.85rem;
  overflow-wrap:anywhere; }
.fleet-table th { cursor:default; white-space:nowrap; }
.fleet-table td { white-space:nowrap; }
.fleet-table td.headline { white-space:normal; }
.fleet-table .mini { display:inline-block; width:4rem; height:.6rem; vertical-align:middle; margin-right:.3rem; }
.scroll { overflow-x:auto; }
table.identity th { width:11rem; color:var(--muted); font-weight:600; }
table.identity td { overflow-wrap:anywhere; }
#variables-section { grid-column:1 / -1; }
table.variables { table-layout:fixed; }
table.variables td.var-name[data-named="no"] { color:var(--muted); }
table.variables td { overflow:hidden; text-overflow:ellipsis; overflow-wrap:anywhere; }
table.variables input[type=text] { width:100%; min-width:0; }
table.variables th:nth-child(1) { width:30%; } table.variables th:nth-child(2) { width:40%; }
table.variables th:nth-child(3) { width:30%; } table.variables th:nth-child(4) { width:4.6rem; }
table.variables th:nth-child(5) { width:3.4rem; }
table.variables td:nth-child(4) { white-space:nowrap; overflow-wrap:normal; font-family:ui-monospace, monospace; font-size:.8rem; }
table.variables button { padding:.15rem .4rem; }
details summary { cursor:pointer; color:var(--muted); font-size:.85rem; margin-top:.5rem; }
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

// A "printer" event carries one whole card. The list view stores it by id and draws 50 ms later,
// so a burst of cards costs one draw. place() matches old nodes to fresh ones by element id and
// keeps an old one that isEqualNode, so ids must be unique and the same on every draw. setText()
// and showMessage() do nothing when their id is absent, so a mistyped id fails silently.
// confirmChanges() returns null to stop, false to send and true to force: callers must compare
// with null, since a plain truth test would take an ordinary send for a refusal.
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

// --- what a printer reports, in words -----------------------------------------------------
const capitalised = (text) => text ? text.charAt(0).toUpperCase() + text.slice(1) : text;

// A supply's name: the printer's own, else its role with its number.
function supplyName(s) {
  if (s.name) return s.name;
  const number = s.supply !== null && s.supply !== undefined ? s.supply : s.index;
  return 'Supply ' + number + (s.role ? ' (' + s.role + ')' : '');
}
// A receptacle (waste toner) is reported by how full it is, the rest by what remains.
function isReceptacle(s) {
  if (s.class) return s.class === 'filled';
  return /waste/i.test(s.kind || s.role || s.name || '');
}
// Colours by the words printers use; any other colour text draws the neutral gauge.
const kSupplyColours = { cyan: '#00a6d6', magenta: '#d6007e', yellow: '#f2c500', black: '#222',
  'photo black': '#333', 'matte black': '#444', 'light cyan': '#7fd3ea', 'light magenta': '#ea7fbe',
  gray: '#888', grey: '#888', red: '#d62d20', green: '#2e9e44', blue: '#2d5fd6' };
function supplyColour(s) {
  const words = String(s.color || s.name || s.role || '').toLowerCase();
  if (kSupplyColours[words]) return kSupplyColours[words];
  for (const name of ['cyan', 'magenta', 'yellow', 'black'])
    if (new RegExp('\\b' + name + '\\b').test(words)) return kSupplyColours[name];
  return null;
}
// The level as reported: its percentage of the maximum ("55 %", "95 % full" for a
// receptacle), with the amount beside it when the unit is not percent; an amount without a
// maximum in its unit; else "some remains" or "unknown". Unknown is never 0 %.
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const ownUnit = (s) => s.unit && s.unit !== 'percent' ? ' ' + s.unit : '';
function levelText(s) {
  if (isNumber(s.percent)) {
    return s.percent + ' %' + (isReceptacle(s) ? ' full' : '') +
      (ownUnit(s) && isNumber(s.level) && isNumber(s.maximum) ? ' (' + s.level + ' of ' + s.maximum + ownUnit(s) + ')' : '');
  }
  if (isNumber(s.level)) return s.level + (ownUnit(s) || (s.unit === 'percent' ? ' %' : '')) + (isReceptacle(s) ? ' full' : '');
  if (s.someRemains || s.levelWord === 'some remains') return 'some remains';
  return s.levelWord || 'unknown';
}
function levelPercent(s) {
  if (!isNumber(s.percent)) return null;
  return Math.max(0, Math.min(100, s.percent));
}
// A gauge filled to `percent`; an unknown one is hatched and holds no fill at all.
function gauge(percent, colour, id) {
  if (percent === null) return el('div', { className: 'gauge', id, 'data-unknown': 'yes' });
  const fill = el('div', { className: 'fill' });
  fill.style.width = percent + '%';
  if (colour) fill.style.background = colour;
  return el('div', { className: 'gauge', id, 'data-unknown': 'no' }, fill);
}
// An input's sheets against what it holds ("181 / 550 sheets"), and its media as reported.
function trayText(t) {
  const parts = [];
  if (t.empty) parts.push('empty');
  const most = isNumber(t.maximum) ? t.maximum : (t.capacity ? t.capacity : null);
  if (isNumber(t.level)) parts.push(t.level + (most !== null ? ' / ' + most : '') + ' sheets');
  else if (!t.empty) parts.push('level unknown' + (most !== null ? ', holds ' + most : ''));
  for (const media of [t.mediaSize, t.mediaType]) if (media) parts.push(media);
  return parts.join(', ');
}

// The headline of a condition: what is wrong and where, in words. The alert number and
// parameter go into the tooltip.
function trayName(card, source) {
  const tray = (card.trays || []).find((t) => t.source === source);
  return tray && tray.name ? tray.name : 'Source ' + source;
}
function headline(card) {
  const c = card.condition;
  if (!card.available) {
    if (card.misconfigured) return 'Misconfigured port';
    if (card.state === 'starting') return 'Starting';
    return 'Offline: not answering';
  }
  if (!c) return 'No condition';
  // A supply's condition by the printer's name for the supply ("Cyan Toner low").
  const supply = c.supply !== undefined && c.supply !== null
    ? (card.supplies || []).find((s) => s.supply === c.supply) : null;
  const word = c.condition && c.condition !== 'none' ? c.condition
    : (supply && supply.condition && supply.condition !== 'none' ? supply.condition : null);
  if (supply && supply.name && word) return supply.name + ' ' + word;
  if (c.alert === 6113 && c.source) return capitalised(trayName(card, c.source)) + ' empty';
  if (c.alert === 6114) return 'Output bin full';
  // The alert's own message names what and where ("paper jam in tray 2", "supply 1 (waste
  // toner) nearly full"); without one, the catalogue's name without its printer codes.
  const text = c.message || c.name || ('alert ' + c.alert);
  return capitalised(text.replace(/\s*\(printer code[^)]*\)/g, ''));
}
function conditionDetail(c) {
  if (!c) return '';
  return 'alert ' + c.alert + ', parameter 0x' + Number(c.parameter).toString(16).padStart(4, '0') +
    (c.name ? ': ' + c.name : '');
}
// The lowest supply level in percent, null when no supply reports one.
function lowestSupply(card) {
  let lowest = null;
  for (const s of card.supplies || []) {
    if (isReceptacle(s)) continue;
    const p = levelPercent(s);
    if (p !== null && (lowest === null || p < lowest)) lowest = p;
  }
  return lowest;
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
      'data-alert': card.condition ? String(card.condition.alert) : '', title: conditionDetail(card.condition),
      text: headline(card) }));
  if (card.misconfigured) {
    const m = card.misconfigured;
    node.append(el('div', { className: 'misconfigured', id: id + '-misconfigured' },
      el('div', { text: m.line ? 'Ports file line ' + m.line + (m.file ? ' (' + m.file + ')' : '') : 'The port\u2019s configuration' }),
      el('div', { text: m.cause || card.error })));
  } else if (!card.available && card.error) {
    node.append(el('div', { className: 'message', 'data-kind': 'error', text: card.error }));
  }
  card.supplies.forEach((s, k) => {
    const alarm = s.condition && s.condition !== 'none';
    const at = id + '-supply-' + (k + 1);
    node.append(el('div', { className: 'row supply', id: at + '-row', 'data-alarm': alarm ? 'yes' : 'no',
      'data-color': s.color || '' },
      el('span', { className: 'label', id: at + '-name', title: supplyName(s), text: supplyName(s) }),
      gauge(levelPercent(s), supplyColour(s), at),
      el('span', { className: 'value', id: at + '-level',
        text: levelText(s) + (alarm ? ' \u00b7 ' + s.condition : '') })));
  });
  for (const t of card.trays) {
    const name = t.name || ('Source ' + t.source);
    const at = id + '-tray-' + t.source;
    const most = isNumber(t.maximum) ? t.maximum : null;
    const percent = isNumber(t.level) && most ? Math.max(0, Math.min(100, 100 * t.level / most)) : null;
    node.append(el('div', { className: 'row tray', id: at + '-row', 'data-alarm': t.empty ? 'yes' : 'no' },
      el('span', { className: 'label', id: at + '-name', title: name, text: name }),
      percent !== null ? gauge(percent, null, at) : null,
      el('span', { className: 'value', id: at + '-level', text: trayText(t) })));
  }
  for (const b of card.bins)
    node.append(el('div', { className: 'row bin' }, el('span', { className: 'label', title: b.name || 'Bin', text: b.name || 'Bin' }),
      el('span', { text: (b.capacity ? 'holds ' + b.capacity : '') })));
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
// The summary counts every printer; the filter, the search and the sort choose what the
// cards or the table show. The chosen view (cards or table) is remembered in the browser.
const kStateOrder = { misconfigured: 0, unreachable: 1, stopped: 2, warning: 3, starting: 4, ready: 5 };
const kFilters = {
  all: () => true,
  attention: (c) => c.state === 'warning' || c.state === 'stopped',
  offline: (c) => c.state === 'unreachable',
  misconfigured: (c) => c.state === 'misconfigured',
  ready: (c) => c.state === 'ready',
};
function storedChoice(key, fallback, allowed) {
  try { const v = window.localStorage.getItem('zoprt.' + key); if (allowed.includes(v)) return v; } catch (e) { /* no storage */ }
  return fallback;
}
function storeChoice(key, value) {
  try { window.localStorage.setItem('zoprt.' + key, value); } catch (e) { /* no storage */ }
}

function tableRow(card) {
  const lowest = lowestSupply(card);
  const supplies = el('td', { className: 'supplies' });
  for (const s of card.supplies) {
    const mini = gauge(levelPercent(s), supplyColour(s), null);
    mini.classList.add('mini');
    mini.title = supplyName(s) + ' ' + levelText(s);
    supplies.append(mini);
  }
  return el('tr', { id: 'row-' + card.id, className: 'printer-row' },
    el('td', {}, el('a', { href: '/printer/' + card.id, text: card.deviceName || card.portDescription || card.port })),
    el('td', { text: card.server + ' / ' + card.port }),
    el('td', {}, el('span', { className: 'state', 'data-state': card.state, text: card.state })),
    el('td', { className: 'headline', title: conditionDetail(card.condition) || (card.misconfigured ? card.misconfigured.cause : card.error || ''),
      text: headline(card) + (card.misconfigured && card.misconfigured.line ? ' (line ' + card.misconfigured.line + ')' : '') }),
    el('td', { text: lowest === null ? 'unknown' : Math.round(lowest) + ' %' }),
    supplies);
}

function printersView() {
  main.append(el('h1', { text: 'Printers' }),
    el('p', {}, el('a', { href: '/add-printers', id: 'add-printers-link', text: 'Add printers' })));
  const cards = new Map();
  let filter = 'all';
  let layout = storedChoice('layout', 'cards', ['cards', 'table']);
  let sort = storedChoice('sort', 'state', ['state', 'name', 'supply']);

  const summary = el('div', { className: 'summary', id: 'summary' });
  const counters = {};
  for (const [kind, what] of [['all', 'printers'], ['attention', 'need attention'], ['offline', 'offline'],
                              ['misconfigured', 'misconfigured']]) {
    const count = el('span', { className: 'count', id: 'summary-' + kind, text: '0' });
    counters[kind] = el('button', { 'data-kind': kind, id: 'filter-' + kind, type: 'button',
      on: { click: () => { filter = filter === kind ? 'all' : kind; stateSelect.value = filter; draw(); } } },
      count, el('span', { className: 'what', text: what }));
    summary.append(counters[kind]);
  }
  const search = el('input', { type: 'search', id: 'printer-search', placeholder: 'Name, server or port' });
  const stateSelect = el('select', { id: 'printer-filter' },
    ...[['all', 'Every state'], ['attention', 'Needs attention'], ['offline', 'Offline'],
        ['misconfigured', 'Misconfigured'], ['ready', 'Ready']].map(([v, t]) => el('option', { value: v, text: t })));
  const sortSelect = el('select', { id: 'printer-sort' },
    ...[['state', 'State (worst first)'], ['name', 'Name'], ['supply', 'Lowest supply']].map(([v, t]) => el('option', { value: v, text: t })));
  sortSelect.value = sort;
  const layoutButton = el('button', { id: 'layout-toggle', type: 'button' });
  search.addEventListener('input', () => draw());
  stateSelect.addEventListener('change', () => { filter = stateSelect.value; draw(); });
  sortSelect.addEventListener('change', () => { sort = sortSelect.value; storeChoice('sort', sort); draw(); });
  layoutButton.addEventListener('click', () => {
    layout = layout === 'cards' ? 'table' : 'cards';
    storeChoice('layout', layout);
    draw();
  });
  const shown = el('span', { className: 'sub', id: 'printers-shown' });
  main.append(summary, el('div', { className: 'toolbar' }, search, stateSelect,
    el('label', { text: 'Sort by ' }, sortSelect), layoutButton, shown));

  const grid = el('div', { className: 'grid', id: 'printers' });
  const tbody = el('tbody', { id: 'printers-rows' });
  const table = el('div', { className: 'scroll', id: 'printers-table' },
    el('table', { className: 'fleet-table' }, el('thead', {}, el('tr', {},
      ...['Printer', 'Server / port', 'State', 'What is wrong', 'Lowest supply', 'Supplies'].map((t) => el('th', { text: t })))),
    tbody));
  main.append(grid, table);

  const nameOf = (c) => (c.deviceName || c.portDescription || c.port || '').toLowerCase();
  const compare = {
    state: (a, b) => (kStateOrder[a.state] ?? 9) - (kStateOrder[b.state] ?? 9) || a.id - b.id,
    name: (a, b) => nameOf(a).localeCompare(nameOf(b)) || a.id - b.id,
    // Printers without a known level come last: unknown is not empty.
    supply: (a, b) => {
      const x = lowestSupply(a), y = lowestSupply(b);
      if (x === null && y === null) return a.id - b.id;
      if (x === null) return 1;
      if (y === null) return -1;
      return x - y || a.id - b.id;
    },
  };
  // Puts `nodes` into `container` in this order, keeping a node that shows nothing new, so
  // that a pointer on it is not disturbed.
  const place = (container, nodes) => {
    const keep = new Set(nodes.map((n) => n.id));
    for (const child of Array.from(container.children)) if (!keep.has(child.id)) child.remove();
    let at = container.firstElementChild;
    for (const fresh of nodes) {
      const old = document.getElementById(fresh.id);
      const node = old && old.isEqualNode(fresh) ? old : fresh;
      if (node === at) { at = at.nextElementSibling; continue; }
      if (old && old !== node) { if (old === at) at = old.nextElementSibling; old.remove(); }
      container.insertBefore(node, at);
    }
  };
  // One card that cannot be drawn (a shape this page does not know) must not leave the
  // page as it was for every other printer: it shows as its name and state alone.
  const drawn = (card, render) => {
    try { return render(card, true); } catch (err) {
      console.error('printer ' + card.id + ':', err);
      const title = card.deviceName || card.portDescription || card.port || ('printer ' + card.id);
      return render === tableRow
        ? el('tr', { id: 'row-' + card.id }, el('td', { text: title }), el('td', { text: String(card.state) }))
        : el('div', { className: 'card', id: 'card-' + card.id }, el('h2', { text: title }),
            el('span', { className: 'state', 'data-state': card.state, text: String(card.state) }));
    }
  };
  let pending = false;
  function draw() {
    pending = false;
    const all = Array.from(cards.values());
    setText('summary-all', String(all.length));
    for (const kind of ['attention', 'offline', 'misconfigured'])
      setText('summary-' + kind, String(all.filter(kFilters[kind]).length));
    for (const [kind, button] of Object.entries(counters)) button.setAttribute('aria-pressed', String(filter === kind && kind !== 'all'));
    const words = search.value.trim().toLowerCase();
    const visible = all.filter(kFilters[filter] || kFilters.all)
      .filter((c) => !words || [c.deviceName, c.portDescription, c.server, c.port, c.serialNumber]
        .some((t) => t && String(t).toLowerCase().includes(words)))
      .sort(compare[sort]);
    shown.textContent = visible.length === all.length ? '' : visible.length + ' of ' + all.length + ' shown';
    layoutButton.textContent = layout === 'cards' ? 'Table view' : 'Card view';
    grid.hidden = layout !== 'cards';
    table.hidden = layout !== 'table';
    if (layout === 'cards') { place(grid, visible.map((c) => drawn(c, renderCard))); tbody.replaceChildren(); }
    else { place(tbody, visible.map((c) => drawn(c, tableRow))); grid.replaceChildren(); }
  }
  // Cards that come close together are drawn once.
  const schedule = () => { if (!pending) { pending = true; window.setTimeout(draw, 50); } };
  draw();
  connect((card) => { cards.set(card.id, card); schedule(); });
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

// A printer's identity as a table of what a reader asks: make and model, serial, firmware,
// where it is and who looks after it, what it speaks and can do. Fields the library only
// passes on without a known meaning are named as bits, set or not.
function identityTable(identity) {
  const table = el('table', { className: 'identity', id: 'identity-table' });
  const notReported = 'not reported';
  const row = (label, value, key) => table.append(el('tr', { 'data-key': key || '' }, el('th', { text: label }),
    el('td', { text: value === null || value === undefined || value === '' ? notReported : String(value) })));
  const description = identity.description || {};
  const device = description.deviceCharacteristics || {};
  row('Make and model', identity.makeAndModel || device.firstText, 'model');
  row('Serial number', identity.serialNumber || device.thirdText, 'serial');
  const levels = description.codeLevels || {};
  const firmware = [];
  if (Array.isArray(identity.firmware))
    for (const f of identity.firmware) firmware.push([f.name, f.version].filter(Boolean).join(' '));
  else {
    if (levels.device) firmware.push(levels.device);
    const parts = Object.entries(levels).filter(([k, v]) => k !== 'device' && v).map(([k, v]) => k + ' ' + v);
    if (parts.length) firmware.push('(' + parts.join(', ') + ')');
  }
  row('Firmware', firmware.join(' '), 'firmware');
  row('Location', identity.location, 'location');
  row('Contact', identity.contact, 'contact');
  row('Port', identity.server + ' / ' + identity.port + (identity.portDescription ? ': ' + identity.portDescription : ''), 'port');
  if (identity.uri) row('URI', identity.uri, 'uri');
  const converter = identity.converter || {};
  row('Protocol', identity.protocol === null ? 'none' : identity.protocol, 'protocol');
  row('Converter', [converter.cnvTextA, converter.cnvTextB ? 'version ' + converter.cnvTextB : '',
    converter.cnvTextD ? '(' + converter.cnvTextD + ')' : ''].filter(Boolean).join(' '), 'converter');
  const interpreters = identity.interpreters || {};
  row('Interpreters', [...(interpreters.names || []), ...(interpreters.others || [])].join(', '), 'interpreters');
  const caps = identity.capabilities || {};
  const words = [];
  if ('bidiEnabled' in caps) words.push(caps.bidiEnabled ? 'bidirectional' : 'not bidirectional');
  if (caps.bidiLevel !== undefined && caps.bidiLevel !== null) words.push('bidi level ' + caps.bidiLevel);
  if (caps.protCnvPresent) words.push('protocol converter present');
  if (caps.ownProtCnv) words.push('its own protocol converter');
  const bits = ['capBit0', 'capBit2', 'capBit3'].filter((k) => caps[k]).map((k) => k.slice(6));
  words.push(bits.length ? 'unnamed capability bits ' + bits.join(', ') + ' set' : 'no unnamed capability bit set');
  row('Capabilities', words.join(', '), 'capabilities');
  const storage = Object.values(description.storageOptions || {}).filter((o) => o.present)
    .map((o) => [o.textA, o.textB].filter(Boolean).join(' '));
  if (storage.length) row('Storage', storage.join(', '), 'storage');
  const inputs = (description.inputSources || []).map((t, i) => (t.name || 'source ' + (i + 1)) + (t.capacity ? ' (holds ' + t.capacity + ')' : ''));
  row('Inputs', inputs.join(', '), 'inputs');
  const outputs = (description.outputBins || []).map((b, i) => (b.name || 'bin ' + (i + 1)) + (b.capacity ? ' (holds ' + b.capacity + ')' : ''));
  row('Outputs', outputs.join(', '), 'outputs');
  if (identity.printerType !== undefined)
    row('Printer type', identity.printerType === null ? 'undetermined' : identity.printerType + ', subtype ' + identity.printerSubtype, 'type');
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
      el('button', { id: 'btn-online', 'data-action': 'buttons', text: 'Online', on: { click: press({ action: 'press', button: 1 }) } }),
      el('button', { id: 'btn-menu', 'data-action': 'buttons', text: 'Menu', on: { click: press({ action: 'press', button: 2 }) } }),
      el('button', { id: 'btn-item', 'data-action': 'buttons', text: 'Item', on: { click: press({ action: 'press', button: 3 }) } }),
      el('button', { id: 'btn-continue', 'data-action': 'continue', text: 'Continue', on: { click: press({ action: 'continue' }) } }),
      el('button', { id: 'btn-reset', 'data-action': 'reset', text: 'Reset', on: { click: press({ action: 'reset' }) } }),
      el('button', { id: 'btn-lock', 'data-action': 'lock', text: 'Lock', on: { click: press({ action: 'lock' }) } }),
      el('button', { id: 'btn-unlock', 'data-action': 'lock', text: 'Unlock', on: { click: press({ action: 'unlock' }) } })),
    el('div', { className: 'sub', id: 'panel-lock-row' }, 'Panel lock: ', lockState),
    el('div', { className: 'sub', id: 'panel-support' }),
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
        // A printer that keeps its settings as text (IPP, SNMP) is edited in that text; its
        // bytes stand beside it.
        const asText = v.valueText !== null && v.valueText !== undefined;
        const input = el('input', { type: 'text', value: asText ? v.valueText : (v.value || ''), id: 'var-input-' + v.id });
        const text = asText ? v.value : (v.text === null || v.text === undefined ? '' : v.text);
        varBody.append(el('tr', { id: 'var-' + v.id }, el('td', { className: 'var-name', 'data-named': v.name ? 'yes' : 'no', title: v.name || '', text: v.name || 'no name on this backend' }),
          el('td', { className: 'var-text', title: text, text }), el('td', {}, input), el('td', { text: v.id }),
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
    el('table', { className: 'variables' }, el('thead', {}, el('tr', {}, el('th', { text: 'Name' }), el('th', { text: 'Text / bytes' }), el('th', { text: 'Value (text or hex)' }),
      el('th', { text: 'Id' }), el('th'))), varBody)));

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
      el('button', { id: 'files-format', 'data-action': 'files', className: 'danger', text: 'Format', on: { click: () => {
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
    // Only the actions the printer's backend carries out are offered (see docs/serve.md).
    const actions = card.panelActions || [];
    for (const button of document.querySelectorAll('[data-action]'))
      button.hidden = !actions.includes(button.dataset.action);
    document.getElementById('panel-lock-row').hidden = !actions.includes('lock');
    document.getElementById('files-section').hidden = !actions.includes('files');
    const missing = [['buttons', 'panel buttons'], ['continue', 'Continue'], ['reset', 'Reset'], ['lock', 'panel lock']]
      .filter(([a]) => !actions.includes(a)).map(([, t]) => t);
    setText('panel-support', missing.length ? 'Not offered by this printer’s backend (' + (card.backend || 'unknown') + '): ' + missing.join(', ') : '');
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
      if (d.identity && !identityShown) {
        infoBox.replaceChildren(identityTable(d.identity),
          el('details', {}, el('summary', { text: 'Every field, as zoprt info --json names it' }), kvTable(d.identity)));
        identityShown = true;
      }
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
  const version = el('select', { id: 'discover-version' },
    el('option', { value: '2c', text: '2c', selected: true }), el('option', { value: '1', text: '1' }),
    el('option', { value: '3', text: '3 (the users of the SNMPv3 ports)' }));
  const start = el('button', { type: 'submit', id: 'discover-start', text: 'Search' });
  const bar = el('progress', { id: 'discover-progress', max: 100, value: 0 });
  const list = el('tbody', { id: 'discover-found' });
  const add = el('button', { type: 'button', id: 'discover-add', text: 'Add the printers chosen', disabled: true });
  let run = null;
  const form = el('form', { id: 'discover-form' },
    el('label', {}, 'SNMP networks to sweep ', networks), ' ',
    el('label', {}, 'SNMP port ', port), ' ',
    el('label', {}, 'SNMP version ', version), ' ',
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
        : r.state === 'done' ? (r.printers.length + ' printers found in ' + r.elapsedMs + ' ms' +
          ((r.refused || []).length ? '; ' + r.refused.length + ' agents refused every SNMPv3 user (' +
            r.refused.map((a) => a.address + ': ' + a.causes.map((c) => c.cause).join(', ')).join('; ') + ')' : ''))
        : 'failed');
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
    const body = { snmpPort: Number(port.value), timeoutSeconds: Number(seconds.value),
                   snmpVersion: version.value };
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
        '; the dashboard watches them from now on.' + (bad.length ? ' Not added: ' + bad.join('; ') : ''), bad.length > 0);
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

// The shell links this as image/svg+xml. It is loaded as an image of its own, out of reach of the
// page's style sheet, so its colours are written out and do not follow the dark theme. Later
// shapes cover earlier ones, so the order counts: the body, from y 11, hides the lower edge of the
// sheet above it, which ends at 12, and the sheet coming out starts at 19, over the body that ends
// at 23. The two lines of print must follow that sheet, or its white fill would hide them. The
// viewBox of 32 units lets the browser scale it to any size.
const std::string_view kFavicon = R"ZO(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<rect x="9" y="3" width="14" height="9" rx="1" fill="#fff" stroke="#20232a" stroke-width="2"/>
<rect x="3" y="11" width="26" height="12" rx="3" fill="#4a7bd0" stroke="#20232a" stroke-width="2"/>
<rect x="9" y="19" width="14" height="10" rx="1" fill="#fff" stroke="#20232a" stroke-width="2"/>
<line x1="12" y1="23" x2="20" y2="23" stroke="#20232a" stroke-width="1.5"/>
<line x1="12" y1="26" x2="18" y2="26" stroke="#20232a" stroke-width="1.5"/>
<circle cx="24.5" cy="15" r="1.6" fill="#3fdc6a"/>
</svg>
)ZO";

}  // namespace zoprt::serve

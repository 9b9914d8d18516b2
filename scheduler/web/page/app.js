// The page: log in, then the board live over a WebSocket, the day picture,
// the schedule and the history. Everything shown is set as text, never as
// markup: route names are what people typed.
import { t, applyWords, switchLanguage } from './i18n.js';
import { showDay } from './day.js';
import { initSchedule, showSchedule } from './schedule.js';
import { holdRow } from './hold.js';

const ROUTES = 16;
const SESSION_ENDED = 4401; // the live feed's close code when the session ended
const state = { csrf: '', role: '', user: '', status: null, next: [], page: 'board', live: null };
const $ = (id) => document.getElementById(id);
// Marks what the page fetches by itself: only a person's requests keep the
// session alive.
export const UNATTENDED = { 'X-Unattended': '1' };

export function el(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function routeName(route) {
  const found = state.status && state.status.routes[route - 1];
  return found && found.name ? found.name : '';
}

export function routeLabel(route) {
  const name = routeName(route);
  return name ? `${route} ${name}` : `${route}`;
}

export function mayEdit() { return state.role === 'editor'; }
export function maySwitch() { return state.role === 'operator' || state.role === 'editor'; }

export function say(text, isError) {
  const box = $('message');
  box.textContent = text || '';
  box.className = isError ? 'message error' : 'message';
  box.hidden = !text;
  if (text) setTimeout(() => { if (box.textContent === text) box.hidden = true; }, 6000);
}

// A request to the service; throws {status, body} when it is refused.
export async function api(method, path, body, headers = {}) {
  const options = { method, headers: { ...headers }, credentials: 'same-origin' };
  if (method !== 'GET') options.headers['X-CSRF-Token'] = state.csrf;
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const type = response.headers.get('Content-Type') || '';
  const answer = type.startsWith('application/json') ? await response.json() : await response.text();
  if (response.status === 401 && path !== 'api/login') showLogin();
  if (!response.ok) throw { status: response.status, body: answer, etag: response.headers.get('ETag') };
  return { body: answer, etag: response.headers.get('ETag') };
}

function showLogin() {
  state.csrf = '';
  if (state.live) { state.live.onclose = null; state.live.close(); state.live = null; }
  $('nav').hidden = true;
  $('logout').hidden = true;
  $('who').textContent = '';
  $('banner').hidden = true;
  for (const page of document.querySelectorAll('.page')) page.hidden = page.id !== 'login-page';
}

function loggedIn(answer) {
  state.csrf = answer.csrf;
  state.role = answer.role;
  state.user = answer.user;
  $('who').textContent = `${answer.user} (${answer.role})`;
  $('nav').hidden = false;
  $('logout').hidden = false;
  document.body.dataset.role = answer.role;
  connectLive();
  show(location.hash.slice(1) || 'board');
}

async function login(event) {
  event.preventDefault();
  $('login-error').hidden = true;
  try {
    const { body } = await api('POST', 'api/login',
      { user: $('login-user').value, password: $('login-password').value });
    $('login-password').value = '';
    loggedIn(body);
  } catch (failure) {
    $('login-error').textContent = failure.status === 401 ? t('wrongLogin') : (failure.body && failure.body.error) || String(failure);
    $('login-error').hidden = false;
  }
}

export function show(page) {
  if (!['board', 'day', 'schedule', 'history'].includes(page)) page = 'board';
  state.page = page;
  if (location.hash !== `#${page}`) history.replaceState(null, '', `#${page}`);
  for (const section of document.querySelectorAll('.page')) section.hidden = section.id !== `${page}-page`;
  for (const button of document.querySelectorAll('#nav button'))
    button.classList.toggle('current', button.dataset.page === page);
  if (page === 'board') renderBoard();
  if (page === 'day') showDay(state);
  if (page === 'schedule') showSchedule();
  if (page === 'history') loadHistory();
}

function tile(route) {
  const button = el('button', 'tile');
  button.type = 'button';
  button.dataset.route = route.route;
  const lamp = el('span', `lamp ${state.status.board === 'answering' ? route.reported : 'unknown'}`);
  lamp.setAttribute('aria-hidden', 'true');
  button.append(lamp, el('span', 'number', String(route.route)), el('span', 'name', route.name || ''));
  // A pending route differs by design: the word says why instead of the mark.
  if (state.status.board === 'answering' && route.reported !== 'unknown' && route.wanted !== route.reported && !route.pending) {
    const mark = el('span', 'differs', '≠');
    mark.title = t('differs');
    button.append(mark);
  }
  if (route.pulsing) button.append(el('span', 'pulsing', '⏱'));
  // Wanted on, held off the board until its interlock's dead time passed.
  if (route.pending) {
    lamp.classList.add('pending');
    button.classList.add('pending');
    button.append(el('span', 'pending-word', t('pending')));
    button.title = `${routeLabel(route.route)}: ${t('pendingTitle')}`;
  }
  button.classList.add(route.wanted === 'on' ? 'wanted-on' : 'wanted-off');
  button.disabled = !maySwitch();
  button.addEventListener('click', () => switchRoute(route.route, { state: 'toggle' }));
  const pulse = el('button', 'pulse', t('pulse'));
  pulse.type = 'button';
  pulse.disabled = !maySwitch();
  pulse.addEventListener('click', () => switchRoute(route.route, { pulse: Number($('pulse-seconds').value) }));
  const holder = el('div', 'tile-holder');
  holder.append(button, pulse,
    holdRow(route, (body) => switchRoute(route.route, body), () => $('pause-until').value, (text) => say(text, true)));
  return holder;
}

function renderBanner() {
  const status = state.status;
  const banner = $('banner');
  let text = '';
  if (status.port !== 'open') text = t('deviceLost');
  else if (status.board !== 'answering') text = t('boardSilent');
  else if (status.adopting) text = t('adopting');
  banner.textContent = text;
  banner.hidden = !text;
  document.body.dataset.ready = String(!text);
}

export function renderNext(list) {
  list.replaceChildren();
  if (!state.next.length) list.append(el('li', 'none', t('noSwitches')));
  for (const item of state.next) {
    const when = new Date(item.time);
    const line = el('li', `next-${item.state}`,
      `${when.toLocaleString()} — ${routeLabel(item.route)} → ${t(item.state)}`);
    line.dataset.entry = item.entry;
    line.title = item.entry;
    list.append(line);
  }
}

function renderBoard() {
  if (!state.status) return;
  renderBanner();
  const tiles = $('tiles');
  tiles.replaceChildren(...state.status.routes.map(tile));
  for (const id of ['all-on', 'all-off', 'pulse-seconds', 'pause-until']) $(id).disabled = !maySwitch();
  renderNext($('board-next'));
}

// The live feed sends every switch and every report in order; a switch's
// answer comes on another connection and may be older than what the feed has
// shown already (the board can answer the frame before the page reads the
// answer), so it is taken only while the feed is down.
function takeAnswer(routes) {
  if (state.live && state.live.readyState === WebSocket.OPEN) return;
  for (const changed of routes) state.status.routes[changed.route - 1] = changed;
  renderBoard();
}

async function switchRoute(route, body) {
  try {
    const { body: answer } = await api('POST', `api/routes/${route}`, body);
    takeAnswer(answer.routes);
  } catch (failure) {
    say((failure.body && failure.body.error) || String(failure), true);
  }
}

async function switchAll(on) {
  if (!confirm(t(on ? 'confirmAllOn' : 'confirmAllOff'))) return;
  try {
    const { body } = await api('POST', 'api/routes/all', { state: on ? 'on' : 'off' });
    takeAnswer(body.routes);
  } catch (failure) {
    say((failure.body && failure.body.error) || String(failure), true);
  }
}

let liveDelay = 500;
function connectLive() {
  if (state.live) return;
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/api/live`);
  state.live = socket;
  socket.onopen = () => { liveDelay = 500; };
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'status') {
      state.status = message;
    } else if (message.type === 'route' && state.status) {
      state.status.routes[message.route - 1] = message;
    } else if (message.type === 'next') {
      state.next = message.switches;
      if (state.page === 'day') renderNext($('day-next-list'));
    } else if (message.type === 'history') {
      if (state.page === 'day') showDay(state, true);
    }
    if (state.page === 'board') renderBoard();
    document.body.dataset.live = 'yes';
  };
  socket.onclose = (event) => {
    state.live = null;
    document.body.dataset.live = 'no';
    if (event.code === SESSION_ENDED) {
      showLogin();
      $('login-error').textContent = t('sessionEnded');
      $('login-error').hidden = false;
    }
    if (!state.csrf) return;
    setTimeout(async () => {
      try { await api('GET', 'api/me', undefined, UNATTENDED); connectLive(); } catch (failure) { /* login shown */ }
    }, liveDelay);
    liveDelay = Math.min(liveDelay * 2, 10000);
  };
}

async function loadHistory(event) {
  if (event) event.preventDefault();
  const params = new URLSearchParams();
  for (const [key, id] of [['route', 'history-route'], ['reason', 'history-reason'], ['from', 'history-from'], ['to', 'history-to']])
    if ($(id).value) params.set(key, $(id).value);
  $('history-csv').href = `api/history.csv?${params}`;
  params.set('limit', '500');
  try {
    const { body } = await api('GET', `api/history?${params}`);
    $('history').replaceChildren(...body.lines.map((line) => {
      const row = el('tr', `reason-${line.reason}`);
      row.append(el('td', '', new Date(line.time).toLocaleString()),
        el('td', '', line.name ? `${line.route} ${line.name}` : String(line.route)),
        el('td', '', t(line.state)), el('td', '', line.reason), el('td', '', line.detail));
      return row;
    }));
  } catch (failure) {
    say((failure.body && failure.body.error) || String(failure), true);
  }
}

async function start() {
  applyWords();
  $('lang').addEventListener('click', () => { switchLanguage(); if (state.csrf) show(state.page); });
  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', async () => {
    try { await api('POST', 'api/logout', {}); } catch (failure) { /* gone already */ }
    showLogin();
  });
  for (const button of document.querySelectorAll('#nav button'))
    button.addEventListener('click', () => show(button.dataset.page));
  $('all-on').addEventListener('click', () => switchAll(true));
  $('all-off').addEventListener('click', () => switchAll(false));
  $('history-filter').addEventListener('submit', loadHistory);
  for (let route = 1; route <= ROUTES; ++route)
    $('history-route').append(new Option(String(route), String(route)));
  initSchedule();
  try {
    const { body } = await api('GET', 'api/me');
    loggedIn(body);
  } catch (failure) {
    showLogin();
  }
}

start();

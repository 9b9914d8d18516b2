// The schedule of one route: its entries with add, edit, copy and delete.
// Every change names the version of the file it started from; when someone
// else saved meanwhile the service refuses it and the page offers a reload.
import { t } from './i18n.js';
import { api, el, mayEdit, say } from './app.js';

const ROUTES = 16;
const $ = (id) => document.getElementById(id);
const schedule = { version: '', routes: [], editing: null };

function daysText(days) {
  if (days === 'daily') return t('daily');
  if (days.date) return days.date;
  const names = t('weekdayNames');
  return days.weekdays.map((d) => names[d - 1]).join(' ');
}

// A companion file's entry: how its time comes about ("sunset +15", "07:00:00
// ±10"); it is edited in the file, not here.
function whenText(entry) {
  let text = entry.kind === 'sun'
    ? entry.event + (entry.offset ? ` ${entry.offset > 0 ? '+' : ''}${entry.offset}` : '')
    : entry.time;
  if (entry.random) text += ` ±${entry.random}`;
  if (entry.season) text += ` (${entry.season.from}..${entry.season.to})`;
  return text;
}

function render() {
  const route = Number($('schedule-route').value || 1);
  const entries = (schedule.routes[route - 1] || { entries: [] }).entries;
  $('entries').replaceChildren(...entries.map((entry) => {
    const row = el('tr');
    row.dataset.id = entry.id;
    const actions = el('td', 'actions');
    if (entry.source === 'companion') {
      row.append(el('td', 'time', whenText(entry)), el('td', `state-${entry.state}`, t(entry.state)), el('td', '', daysText(entry.days)), el('td', 'actions', entry.id));
      return row;
    }
    for (const [key, handler] of [['edit', () => openForm(entry, false)], ['copy', () => openForm(entry, true)], ['remove', () => remove(entry)]]) {
      const button = el('button', key, t(key));
      button.type = 'button';
      button.disabled = !mayEdit();
      button.addEventListener('click', handler);
      actions.append(button);
    }
    row.append(el('td', 'time', entry.time), el('td', `state-${entry.state}`, t(entry.state)), el('td', '', daysText(entry.days)), actions);
    return row;
  }));
  $('entry-add').disabled = !mayEdit();
  $('schedule-reload').disabled = false;
}

function conflict(failure) {
  const message = (failure.body && failure.body.error) || String(failure);
  if (failure.status !== 409) {
    say(message, true);
    return;
  }
  const box = $('message');
  box.replaceChildren(el('span', '', message + ' '));
  const reload = el('button', 'conflict-reload', t('conflictReload'));
  reload.type = 'button';
  reload.addEventListener('click', () => { box.hidden = true; showSchedule(); });
  box.append(reload);
  box.className = 'message error conflict';
  box.hidden = false;
}

function take(answer) {
  schedule.version = answer.body.version;
  schedule.routes = answer.body.routes;
  render();
}

export async function showSchedule() {
  try {
    take(await api('GET', 'api/schedule'));
  } catch (failure) {
    say((failure.body && failure.body.error) || String(failure), true);
  }
}

function syncDays() {
  const kind = $('entry-days').value;
  $('entry-weekdays').hidden = kind !== 'weekdays';
  $('entry-date-label').hidden = kind !== 'date';
}

function openForm(entry, copy) {
  schedule.editing = entry && !copy ? entry.id : null;
  $('entry-title').textContent = schedule.editing ? `${t('editEntry')} ${entry.id}` : t('newEntry');
  $('entry-route').value = String(entry ? entry.route : $('schedule-route').value);
  $('entry-time').value = entry ? entry.time : '08:00:00';
  $('entry-state').value = entry ? entry.state : 'on';
  const days = entry ? entry.days : 'daily';
  $('entry-days').value = days === 'daily' ? 'daily' : days.date ? 'date' : 'weekdays';
  $('entry-date').value = days.date || '';
  for (const box of $('entry-weekdays').querySelectorAll('input'))
    box.checked = Boolean(days.weekdays && days.weekdays.includes(Number(box.value)));
  syncDays();
  $('entry-form').hidden = false;
  $('entry-time').focus();
}

async function save(event) {
  event.preventDefault();
  const kind = $('entry-days').value;
  let time = $('entry-time').value;
  if (time.length === 5) time += ':00';
  const entry = { route: Number($('entry-route').value), state: $('entry-state').value, kind: 'clock', time };
  if (kind === 'daily') entry.days = 'daily';
  else if (kind === 'date') entry.days = { date: $('entry-date').value };
  else entry.days = { weekdays: [...$('entry-weekdays').querySelectorAll('input:checked')].map((box) => Number(box.value)) };
  const headers = { 'If-Match': `"${schedule.version}"` };
  try {
    take(schedule.editing
      ? await api('PUT', `api/schedule/entries/${schedule.editing}`, entry, headers)
      : await api('POST', 'api/schedule/entries', entry, headers));
    $('entry-form').hidden = true;
    $('schedule-route').value = String(entry.route);
    render();
  } catch (failure) {
    conflict(failure);
  }
}

async function remove(entry) {
  if (!confirm(`${t('confirmRemove')} ${entry.time}`)) return;
  try {
    take(await api('DELETE', `api/schedule/entries/${entry.id}`, undefined, { 'If-Match': `"${schedule.version}"` }));
  } catch (failure) {
    conflict(failure);
  }
}

export function initSchedule() {
  for (let route = 1; route <= ROUTES; ++route) {
    $('schedule-route').append(new Option(String(route), String(route)));
    $('entry-route').append(new Option(String(route), String(route)));
  }
  const names = t('weekdayNames');
  for (let day = 1; day <= 7; ++day) {
    const label = el('label', 'weekday');
    const box = el('input');
    box.type = 'checkbox';
    box.value = String(day);
    label.append(box, el('span', '', names[day - 1]));
    $('entry-weekdays').append(label);
  }
  $('schedule-route').addEventListener('change', render);
  $('entry-add').addEventListener('click', () => openForm(null, false));
  $('schedule-reload').addEventListener('click', showSchedule);
  $('entry-days').addEventListener('change', syncDays);
  $('entry-form').addEventListener('submit', save);
  $('entry-cancel').addEventListener('click', () => { $('entry-form').hidden = true; });
}


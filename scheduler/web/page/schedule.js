// The schedule of one route: its entries of both files with add, edit, copy
// and delete. Every change names the version of the files it started from;
// when someone else saved meanwhile the service refuses it and the page
// offers a reload. Where an entry is kept is the service's choice: the page
// sends the entry and shows what the service says.
import { t } from './i18n.js';
import { api, el, mayEdit, say } from './app.js';

const ROUTES = 16;
const $ = (id) => document.getElementById(id);
const schedule = { version: '', routes: [], noteHolidays: 'run', editing: null };

function daysText(days) {
  if (days === 'daily') return t('daily');
  if (days.date) return days.date;
  const names = t('weekdayNames');
  return days.weekdays.map((d) => names[d - 1]).join(' ');
}

// How an entry's time comes about: "06:30:00", "sunset +15", "07:00:00 ±10",
// with its bounds and season.
function whenText(entry) {
  let text = entry.time;
  if (entry.kind === 'sun') {
    text = t(entry.event) + (entry.offset ? ` ${entry.offset > 0 ? '+' : ''}${entry.offset}` : '');
    if (entry.not_before) text += ` ≥${entry.not_before}`;
    if (entry.not_after) text += ` ≤${entry.not_after}`;
  }
  if (entry.random) text += ` ±${entry.random}`;
  if (entry.season) text += ` (${entry.season.from}..${entry.season.to})`;
  return text;
}

// Holidays are told only where the entry differs from Note.ini's entries.
function dayRuleText(entry) {
  const text = daysText(entry.days);
  if (!entry.holidays || entry.holidays === schedule.noteHolidays) return text;
  if (entry.holidays === 'skip') return `${text}, ${t('notOnHolidays')}`;
  if (entry.holidays === 'only') return `${text}, ${t('onlyOnHolidays')}`;
  return text;
}

function render() {
  const route = Number($('schedule-route').value || 1);
  const entries = (schedule.routes[route - 1] || { entries: [] }).entries;
  $('entries').replaceChildren(...entries.map((entry) => {
    const row = el('tr');
    row.dataset.id = entry.id;
    row.dataset.source = entry.source;
    const name = el('td', `entry-name source-${entry.source}`, entry.id);
    name.title = t(entry.source === 'companion' ? 'whereCompanion' : 'whereNote');
    const actions = el('td', 'actions');
    for (const [key, handler] of [['edit', () => openForm(entry, false)], ['copy', () => openForm(entry, true)], ['remove', () => remove(entry)]]) {
      const button = el('button', key, t(key));
      button.type = 'button';
      button.hidden = !mayEdit();
      button.addEventListener('click', handler);
      actions.append(button);
    }
    row.append(el('td', 'time', whenText(entry)), el('td', `state-${entry.state}`, t(entry.state)), el('td', '', dayRuleText(entry)), name, actions);
    return row;
  }));
  $('entry-add').hidden = !mayEdit();
  $('schedule-reload').disabled = false;
}

function conflict(failure) {
  const message = (failure.body && failure.body.error) || String(failure);
  if (failure.status !== 409) {
    const error = $('entry-error');
    if ($('entry-form').hidden) {
      say(message, true);
    } else {
      error.textContent = message;
      error.hidden = false;
    }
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
  schedule.noteHolidays = answer.body.note_holidays || 'run';
  render();
}

export async function showSchedule() {
  try {
    take(await api('GET', 'api/schedule'));
  } catch (failure) {
    say((failure.body && failure.body.error) || String(failure), true);
  }
}

function syncForm() {
  const days = $('entry-days').value;
  $('entry-weekdays').hidden = days !== 'weekdays';
  $('entry-date-label').hidden = days !== 'date';
  const sun = $('entry-kind').value === 'sun';
  $('entry-time-label').hidden = sun;
  $('entry-event-label').hidden = !sun;
  $('entry-sun').hidden = !sun;
}

function openForm(entry, copy) {
  schedule.editing = entry && !copy ? entry.id : null;
  $('entry-title').textContent = schedule.editing ? `${t('editEntry')} ${entry.id}` : t('newEntry');
  const given = entry || {};
  $('entry-route').value = String(entry ? entry.route : $('schedule-route').value);
  $('entry-kind').value = given.kind || 'clock';
  $('entry-time').value = given.time || '08:00:00';
  $('entry-event').value = given.event || 'sunset';
  $('entry-offset').value = given.offset ? String(given.offset) : '';
  $('entry-not-before').value = given.not_before || '';
  $('entry-not-after').value = given.not_after || '';
  $('entry-state').value = given.state || 'on';
  const days = given.days || 'daily';
  $('entry-days').value = days === 'daily' ? 'daily' : days.date ? 'date' : 'weekdays';
  $('entry-date').value = days.date || '';
  for (const box of $('entry-weekdays').querySelectorAll('input'))
    box.checked = Boolean(days.weekdays && days.weekdays.includes(Number(box.value)));
  $('entry-random').value = given.random ? String(given.random) : '';
  $('entry-season-from').value = given.season ? given.season.from : '';
  $('entry-season-to').value = given.season ? given.season.to : '';
  $('entry-holidays').value = given.holidays || schedule.noteHolidays;
  // Only the companion file's entries have names of their own.
  $('entry-name').value = schedule.editing && given.source === 'companion' ? given.id : '';
  $('entry-error').hidden = true;
  syncForm();
  $('entry-form').hidden = false;
  $('entry-kind').focus();
}

// A number as typed; what is no number goes to the service as it is, for it
// to say why.
function numberField(id) {
  const text = $(id).value.trim();
  return text === '' ? undefined : Number.isFinite(Number(text)) ? Number(text) : text;
}

function formEntry() {
  const entry = { route: Number($('entry-route').value), state: $('entry-state').value, kind: $('entry-kind').value };
  if (entry.kind === 'sun') {
    entry.event = $('entry-event').value;
    const offset = numberField('entry-offset');
    if (offset !== undefined) entry.offset = offset;
    if ($('entry-not-before').value) entry.not_before = $('entry-not-before').value.slice(0, 5);
    if ($('entry-not-after').value) entry.not_after = $('entry-not-after').value.slice(0, 5);
  } else {
    let time = $('entry-time').value;
    if (time.length === 5) time += ':00';
    entry.time = time;
  }
  const days = $('entry-days').value;
  if (days === 'daily') entry.days = 'daily';
  else if (days === 'date') entry.days = { date: $('entry-date').value };
  else entry.days = { weekdays: [...$('entry-weekdays').querySelectorAll('input:checked')].map((box) => Number(box.value)) };
  const random = numberField('entry-random');
  if (random !== undefined && random !== 0) entry.random = random;
  const from = $('entry-season-from').value.trim();
  const to = $('entry-season-to').value.trim();
  if (from || to) entry.season = { from, to };
  entry.holidays = $('entry-holidays').value;
  const name = $('entry-name').value.trim();
  if (name) entry.id = name;
  return entry;
}

async function save(event) {
  event.preventDefault();
  const entry = formEntry();
  const headers = { 'If-Match': `"${schedule.version}"` };
  try {
    take(schedule.editing
      ? await api('PUT', `api/schedule/entries/${encodeURIComponent(schedule.editing)}`, entry, headers)
      : await api('POST', 'api/schedule/entries', entry, headers));
    $('entry-form').hidden = true;
    $('schedule-route').value = String(entry.route);
    render();
  } catch (failure) {
    conflict(failure);
  }
}

async function remove(entry) {
  if (!confirm(`${t('confirmRemove')} ${entry.id}: ${whenText(entry)}`)) return;
  try {
    take(await api('DELETE', `api/schedule/entries/${encodeURIComponent(entry.id)}`, undefined, { 'If-Match': `"${schedule.version}"` }));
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
  $('entry-days').addEventListener('change', syncForm);
  $('entry-kind').addEventListener('change', syncForm);
  $('entry-form').addEventListener('submit', save);
  // A refusal speaks of the entry as it was sent; a change makes it old.
  $('entry-form').addEventListener('input', () => { $('entry-error').hidden = true; });
  $('entry-cancel').addEventListener('click', () => { $('entry-form').hidden = true; });
}

// A route's pause or skip on its tile: what holds its schedule back, and the
// buttons to pause it until the bar's moment, skip its next switch or resume.
// Everything is set as text.
import { t } from './i18n.js';
import { el, maySwitch } from './app.js';

function when(iso) {
  return new Date(iso).toLocaleString([], { dateStyle: 'short', timeStyle: 'short' });
}

function action(label, className, onClick) {
  const button = el('button', className, label);
  button.type = 'button';
  button.disabled = !maySwitch();
  button.addEventListener('click', onClick);
  return button;
}

// The bar's datetime-local value is the browser's local time; sent with its
// offset (as UTC) so the service takes the moment meant.
function pauseMoment(value) {
  const moment = new Date(value);
  return Number.isNaN(moment.getTime()) ? null : moment.toISOString();
}

// `send(body)` posts to the route; `pauseUntil()` reads the bar's moment.
export function holdRow(route, send, pauseUntil, complain) {
  const row = el('div', 'hold');
  if (route.paused_until) {
    row.classList.add('held');
    row.append(el('span', 'hold-text', `${t('pausedUntil')} ${when(route.paused_until)}`));
    row.append(action(t('resume'), 'resume', () => send({ resume: true })));
    return row;
  }
  if (route.skipped) {
    row.classList.add('held');
    row.append(el('span', 'hold-text',
      `${t('skipping')} ${when(route.skipped.time)} → ${t(route.skipped.state)}`));
    row.append(action(t('resume'), 'resume', () => send({ resume: true })));
    return row;
  }
  row.append(action(t('pause'), 'pause', () => {
    const until = pauseMoment(pauseUntil());
    if (until) send({ pause: until });
    else complain(t('pauseNeedsTime'));
  }));
  const skip = action(t('skip'), 'skip', () => send({ skip: true }));
  if (!route.next) skip.disabled = true;
  row.append(skip);
  return row;
}

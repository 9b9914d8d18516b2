// The picture of one local day: a row per route, the schedule's on-periods
// as bars, the history's switches as marks, a line for now. The axis runs
// over the day's real length, 23 or 25 hours when the clocks change.
import { t } from './i18n.js';
import { api, routeLabel, renderNext, say, UNATTENDED } from './app.js';

const SVG = 'http://www.w3.org/2000/svg';
const ROUTES = 16;
const ROW = 26;
const TOP = 22;
const $ = (id) => document.getElementById(id);
let wired = false;

function svg(tag, attributes, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

function localDate(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function shift(days) {
  const [y, m, d] = $('day-date').value.split('-').map(Number);
  $('day-date').value = localDate(new Date(y, m - 1, d + days));
  showDay(null);
}

function draw(day) {
  // Drawn at the width it is shown at, so its text keeps its size on a phone.
  const WIDTH = Math.max(320, $('day-picture').clientWidth || 1000);
  const LABEL = WIDTH < 600 ? 58 : 84;
  const start = Date.parse(day.start);
  const end = Date.parse(day.end);
  const span = end - start;
  const x = (time) => LABEL + ((Date.parse(time) - start) / span) * (WIDTH - LABEL - 8);
  const height = TOP + ROUTES * ROW + 4;
  const picture = svg('svg', { viewBox: `0 0 ${WIDTH} ${height}`, class: 'day-svg', role: 'img' });
  picture.append(svg('title', {}, `${day.date}: ${day.hours} ${t('hours')}`));
  // A line for every hour of the service's wall clock; a repeated hour shows
  // twice, a skipped one not at all.
  for (const tick of day.ticks) {
    const px = x(tick.time);
    picture.append(svg('line', { x1: px, x2: px, y1: TOP - 4, y2: height - 4, class: tick.hour % 6 === 0 ? 'hour major' : 'hour' }));
    if (tick.hour % 3 === 0) picture.append(svg('text', { x: px + 2, y: TOP - 8, class: 'hour-label' }, String(tick.hour)));
  }
  for (const row of day.routes) {
    const y = TOP + (row.route - 1) * ROW;
    const group = svg('g', { class: 'route-row', 'data-route': row.route });
    group.append(svg('text', { x: 2, y: y + ROW * 0.68, class: 'route-label' }, routeLabel(row.route).slice(0, WIDTH < 600 ? 7 : 11)));
    group.append(svg('rect', { x: LABEL, y: y + 4, width: WIDTH - LABEL - 8, height: ROW - 8, class: 'lane' }));
    if (row.paused) {
      const held = svg('rect', { x: x(row.paused.from), y: y + 2, width: Math.max(1, x(row.paused.to) - x(row.paused.from)), height: ROW - 4, class: 'paused-period', 'data-from': row.paused.from, 'data-to': row.paused.to });
      held.append(svg('title', {}, `${t('pausedUntil')} ${new Date(row.paused.to).toLocaleString()}`));
      group.append(held);
    }
    for (const period of row.on) {
      const bar = svg('rect', { x: x(period.from), y: y + 5, width: Math.max(1, x(period.to) - x(period.from)), height: ROW - 10, class: 'on-period', 'data-from': period.from, 'data-to': period.to });
      bar.append(svg('title', {}, `${new Date(period.from).toLocaleTimeString()} – ${new Date(period.to).toLocaleTimeString()}`));
      group.append(bar);
    }
    picture.append(group);
  }
  for (const line of day.history) {
    const px = x(line.time);
    const y = TOP + (line.route - 1) * ROW;
    const mark = svg('rect', { x: px - 1.5, y: y + 1, width: 3, height: ROW - 2, class: `mark mark-${line.reason}` });
    mark.append(svg('title', {}, `${new Date(line.time).toLocaleTimeString()} ${t(line.state)} (${line.reason} ${line.detail})`));
    picture.append(mark);
  }
  const now = Date.now();
  if (now >= start && now < end) {
    const px = x(new Date(now).toISOString());
    picture.append(svg('line', { x1: px, x2: px, y1: TOP - 4, y2: height, class: 'now' }));
  }
  $('day-picture').replaceChildren(picture);
  $('day-hours').textContent = `${day.hours} ${t('hours')}`;
}

export async function showDay(state, refreshOnly) {
  if (!wired) {
    wired = true;
    $('day-prev').addEventListener('click', () => shift(-1));
    $('day-next').addEventListener('click', () => shift(1));
    $('day-today').addEventListener('click', () => { $('day-date').value = localDate(new Date()); showDay(null); });
    $('day-date').addEventListener('change', () => showDay(null));
  }
  if (!$('day-date').value) $('day-date').value = localDate(new Date());
  if (state) renderNext($('day-next-list'));
  try {
    const { body } = await api('GET', `api/day?date=${encodeURIComponent($('day-date').value)}`,
      undefined, refreshOnly ? UNATTENDED : {});
    draw(body);
  } catch (failure) {
    if (!refreshOnly) say((failure.body && failure.body.error) || String(failure), true);
  }
}

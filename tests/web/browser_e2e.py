#!/usr/bin/python3
"""The web page in a real browser against zerlind on the board simulator.

Chromium (headless, through chromedriver and Debian's python3-selenium)
logs in, taps a route and sees the board report it, a second browser sees
the switch live, a viewer finds the controls disabled and the API refuses
it, a route held back by its interlock shows as pending until it is on,
the day picture of a spring clock change has its 23 hours and the
schedule's bar, an edit lands in Note.ini and the desktop window opened on
that file lists it, a file changed by someone else is told as a conflict,
an entry that follows the sun is added through the form (after the
service's refusal of a wrong offset is shown), lands in the companion file
and in the next switches and the day picture, is edited and removed, and a
page whose session ends behind its back shows the login. With
--screenshots DIR it also writes the pictures of the README at 390x844 and
1280x800.

Usage: browser_e2e.py --bin BUILD/bin [--window-entries BUILD/tests/web/window_entries]
                      [--screenshots DIR]
"""
import argparse
import http.cookiejar
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

ZONE = 'Europe/Berlin'
CHANGE_DAY = '2026-03-29'  # clocks go from 02:00 to 03:00
TIMEOUT = 15
DEAD_TIME = 3  # seconds: long enough to see the pending route on the page


def record(route, on, hour, minute, second=0):
    """A daily Note.ini record: state, day flags, weekdays, route, date, time."""
    return f"{int(on)}10{'0' * 7}{route:02d}{'0' * 8}{hour:02d}{minute:02d}{second:02d}"


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_for_line(stream, text, deadline):
    seen = []
    while time.time() < deadline:
        line = stream.readline()
        if not line:
            break
        seen.append(line)
        if text in line:
            return line
    raise AssertionError(f'no "{text}" in:\n' + ''.join(seen))


class Site:
    def __init__(self, bin_dir, work):
        self.work = work
        env = dict(os.environ, TZ=ZONE, QT_QPA_PLATFORM='offscreen')
        self.link = os.path.join(work, 'board.tty')
        self.board = subprocess.Popen(
            [os.path.join(bin_dir, 'relay-board-sim'), '--link', self.link,
             '--log', os.path.join(work, 'frames.log')],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, env=env)
        wait_for_line(self.board.stdout, 'ready:', time.time() + TIMEOUT)
        self.note = os.path.join(work, 'Note.ini')
        with open(self.note, 'w') as note:
            note.write('[Note]\n')
            note.write(f'0201={record(2, True, 1, 30)}\n0202={record(2, False, 3, 30)}\n')
            note.write(f'0901={record(9, False, 23, 30)}\n')
        self.companion = os.path.join(work, 'Note.extra.ini')
        users = os.path.join(work, 'web-users')
        for name, role in (('ed', 'editor'), ('vi', 'viewer')):
            subprocess.run([os.path.join(bin_dir, 'zerlinctl'), 'web-user', 'add', name,
                            '--role', role, '--users-file', users, '--password-stdin'],
                           input=f'{name}-password\n', text=True, check=True,
                           stdout=subprocess.DEVNULL)
        self.port = free_port()
        config = os.path.join(work, 'zerlind.conf')
        with open(config, 'w') as conf:
            conf.write(f'[board]\ndevice = {self.link}\naddress = 1\n'
                       f'[schedule]\nfile = {self.note}\nrestore = adopt\n'
                       f'[history]\nfile = {os.path.join(work, "history.csv")}\n'
                       f'[control]\nsocket = {os.path.join(work, "ctl.sock")}\n'
                       f'[routes]\n1 = Pump <b>&amp;</b>\n2 = Lights\n'
                       f'3 = Motor forward\n4 = Motor reverse\n'
                       f'[interlock]\nmotor = 3,4\nmotor.dead_time = {DEAD_TIME}s\n'
                       f'[location]\nlatitude = 52.52\nlongitude = 13.405\n'
                       f'[web]\nlisten = 127.0.0.1:{self.port}\nusers_file = web-users\n')
        self.service = subprocess.Popen(
            [os.path.join(bin_dir, 'zerlind'), '--config', config],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        wait_for_line(self.service.stderr, 'web page:', time.time() + TIMEOUT)
        self.url = f'http://127.0.0.1:{self.port}/'

    def stop(self):
        for process in (self.service, self.board):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


def browser(width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu', '--lang=en-US',
                     f'--window-size={width},{height}', '--force-device-scale-factor=1'):
        options.add_argument(argument)
    # The browser in the service's zone, as a phone on the site would be.
    service = Service('/usr/bin/chromedriver', env=dict(os.environ, TZ=ZONE))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_window_size(width, height)
    return driver


def log_in(driver, url, user):
    driver.get(url)
    wait(driver).until(lambda d: d.find_element(By.ID, 'login-user').is_displayed())
    driver.find_element(By.ID, 'login-user').send_keys(user)
    driver.find_element(By.ID, 'login-password').send_keys(f'{user}-password')
    driver.find_element(By.CSS_SELECTOR, '#login-form button[type=submit]').click()
    wait(driver).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, '.tile')) == 16)
    wait(driver).until(lambda d: d.execute_script('return document.body.dataset.live') == 'yes')
    # The board has reported its states: switches are taken from now on.
    wait(driver).until(lambda d: d.execute_script('return document.body.dataset.ready') == 'true')


def wait(driver, seconds=TIMEOUT):
    # The board's tiles are drawn again at every live message: an element
    # found a moment ago may be gone.
    return WebDriverWait(driver, seconds, poll_frequency=0.02,
                         ignored_exceptions=[StaleElementReferenceException])


def lamp(driver, route):
    return driver.find_element(By.CSS_SELECTOR, f'.tile[data-route="{route}"] .lamp').get_attribute('class')


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def api_as(url, user, method, path, body=None):
    """A request by a script: logs in as `user` first, sends the session's token."""
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    origin = url.rstrip('/')
    headers = {'Content-Type': 'application/json', 'Origin': origin}
    login = urllib.request.Request(url + 'api/login', method='POST', headers=headers,
                                   data=json.dumps({'user': user, 'password': f'{user}-password'}).encode())
    csrf = json.load(opener.open(login))['csrf']
    request = urllib.request.Request(url + path, method=method, headers=dict(headers, **{'X-CSRF-Token': csrf}),
                                     data=json.dumps(body).encode() if body is not None else None)
    try:
        return opener.open(request).status
    except urllib.error.HTTPError as error:
        return error.code


def window_entries(program, note, route):
    """The rows the desktop window lists for `route` when opened on `note`."""
    check(os.path.exists(program), f'{program} is missing; build the target window_entries')
    shown = subprocess.run([program, note, str(route)], capture_output=True, text=True,
                           env=dict(os.environ, QT_QPA_PLATFORM='offscreen'), timeout=TIMEOUT)
    check(shown.returncode == 0, f'window_entries failed: {shown.stderr}')
    said = [line for line in shown.stderr.splitlines() if line.startswith('window said:')]
    check(not said, f'the window asked or warned: {said}')
    return shown.stdout.splitlines()


def tile_title(driver, route):
    return driver.find_element(By.CSS_SELECTOR, f'.tile[data-route="{route}"]').get_attribute('title')


def run(bin_dir, entries_program, screenshots):
    work = tempfile.mkdtemp(prefix='zerlin-web-')
    site = Site(bin_dir, work)
    editor = viewer = None
    try:
        editor = browser(1280, 800)
        viewer = browser(390, 844)
        log_in(editor, site.url, 'ed')
        log_in(viewer, site.url, 'vi')
        wait(editor).until(lambda d: 'off' in lamp(d, 5).split())

        # Served without HTTPS, the service has loaded no TLS backend.
        with open(f'/proc/{site.service.pid}/maps') as maps:
            tls = [line.split()[-1] for line in maps if '/plugins/tls/' in line]
        check(not tls, f'zerlind without HTTPS loaded {sorted(set(tls))}')

        # A route name is shown as text, never as markup.
        name = editor.find_element(By.CSS_SELECTOR, '.tile[data-route="1"] .name')
        check(name.text == 'Pump <b>&amp;</b>', f'route name shown as {name.text!r}')

        # A tap switches route 5; the board reports it energised, so the
        # frame reached it. The second browser sees it within a second.
        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="5"]').click()
        try:
            wait(editor).until(lambda d: 'on' in lamp(d, 5).split())
        except TimeoutException:
            raise AssertionError('route 5 not reported on after a tap; the page says: ' +
                                 editor.find_element(By.ID, 'message').text)
        seen_at = time.time()
        try:
            wait(viewer, 1.0).until(lambda d: 'on' in lamp(d, 5).split())
        except TimeoutException:
            raise AssertionError('the second browser did not see the switch within a second')
        print(f'live: second browser saw the switch {1000 * (time.time() - seen_at):.0f} ms after the first')

        # The viewer's controls are disabled and the API refuses a switch.
        check(not viewer.find_element(By.CSS_SELECTOR, '.tile[data-route="5"]').is_enabled(),
              'the viewer can tap a tile')
        check(api_as(site.url, 'vi', 'POST', 'api/routes/5', {'state': 'off'}) == 403,
              'the viewer may switch through the API')
        check('on' in lamp(editor, 5).split(), 'route 5 went off')

        if screenshots:
            viewer.save_screenshot(os.path.join(screenshots, 'web-board-phone.png'))

        # Route 4 waits while its partner 3 is released and the dead time
        # passes: the tile says pending, then the board reports it on.
        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="3"]').click()
        wait(editor).until(lambda d: 'on' in lamp(d, 3).split())
        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="4"]').click()
        wait(viewer, DEAD_TIME).until(lambda d: 'pending' in lamp(d, 4).split())
        check('pending' in tile_title(viewer, 4), f'tile 4 is titled {tile_title(viewer, 4)!r}')
        if screenshots:
            wait(editor, DEAD_TIME).until(lambda d: 'pending' in lamp(d, 4).split())
            editor.save_screenshot(os.path.join(screenshots, 'web-board.png'))
        wait(viewer).until(lambda d: 'off' in lamp(d, 3).split())  # released for 4
        wait(editor, DEAD_TIME + TIMEOUT).until(
            lambda d: 'on' in lamp(d, 4).split() and 'pending' not in lamp(d, 4).split())
        check(not tile_title(editor, 4), f'tile 4 is still titled {tile_title(editor, 4)!r}')

        # Skip and pause on route 2's tile: the tile says what holds the
        # route back, the second browser sees it live, Resume lets go again.
        def hold(driver):
            return driver.find_element(By.CSS_SELECTOR, '.tile[data-route="2"] ~ .hold')

        def held(driver):
            return 'held' in hold(driver).get_attribute('class').split()

        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="2"] ~ .hold button.skip').click()
        wait(editor).until(held)
        check(hold(editor).text.startswith('skips'), f'the skipped tile says {hold(editor).text!r}')
        wait(viewer, 2.0).until(held)
        check(not viewer.find_element(By.CSS_SELECTOR, '.tile[data-route="2"] ~ .hold button.resume').is_enabled(),
              'the viewer can resume')
        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="2"] ~ .hold button.resume').click()
        wait(editor).until(lambda d: not held(d))
        editor.execute_script(
            "const at = new Date(Date.now() + 86400000); const pad = (n) => String(n).padStart(2, '0');"
            "document.getElementById('pause-until').value = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-"
            "${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;")
        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="2"] ~ .hold button.pause').click()
        wait(editor).until(held)
        check(hold(editor).text.startswith('paused until'), f'the paused tile says {hold(editor).text!r}')
        editor.find_element(By.CSS_SELECTOR, '.tile[data-route="2"] ~ .hold button.resume').click()
        wait(editor).until(lambda d: not held(d))

        # The day of the spring change: 23 hours, route 2 on from 01:30
        # (winter time) to 03:30 (summer time), one real hour.
        editor.find_element(By.CSS_SELECTOR, 'nav button[data-page="day"]').click()
        editor.execute_script(
            "const d = document.getElementById('day-date'); d.value = arguments[0];"
            "d.dispatchEvent(new Event('change'));", CHANGE_DAY)
        wait(editor).until(lambda d: d.find_element(By.ID, 'day-hours').text.startswith('23'))
        bars = editor.find_elements(By.CSS_SELECTOR, 'g[data-route="2"] rect.on-period')
        check(len(bars) == 1, f'route 2 has {len(bars)} bars on the change day')
        check(bars[0].get_attribute('data-from') == '2026-03-29T01:30:00+01:00'
              and bars[0].get_attribute('data-to') == '2026-03-29T03:30:00+02:00',
              f'bar from {bars[0].get_attribute("data-from")} to {bars[0].get_attribute("data-to")}')
        width = float(bars[0].get_attribute('width'))
        lane = float(editor.find_element(By.CSS_SELECTOR, 'g[data-route="2"] rect.lane').get_attribute('width'))
        check(abs(width / lane - 1 / 23) < 0.002, f'bar is {width / lane:.4f} of the day, not 1/23')
        hour_lines = editor.find_elements(By.CSS_SELECTOR, '.day-svg line.hour')
        check(len(hour_lines) == 23, f'{len(hour_lines)} hour lines on a 23-hour day')
        check(not editor.find_elements(By.CSS_SELECTOR, 'g[data-route="3"] rect.on-period'),
              'route 3 has bars')
        if screenshots:
            editor.save_screenshot(os.path.join(screenshots, 'web-day.png'))
            viewer.find_element(By.CSS_SELECTOR, 'nav button[data-page="day"]').click()
            viewer.execute_script(
                "const d = document.getElementById('day-date'); d.value = arguments[0];"
                "d.dispatchEvent(new Event('change'));", CHANGE_DAY)
            wait(viewer).until(lambda d: d.find_element(By.ID, 'day-hours').text.startswith('23'))
            viewer.save_screenshot(os.path.join(screenshots, 'web-day-phone.png'))

        # An entry added on the page is in Note.ini.
        editor.find_element(By.CSS_SELECTOR, 'nav button[data-page="schedule"]').click()
        editor.execute_script(
            "const s = document.getElementById('schedule-route'); s.value = '7';"
            "s.dispatchEvent(new Event('change'));")
        editor.find_element(By.ID, 'entry-add').click()
        editor.execute_script("document.getElementById('entry-time').value = '10:11:12';")
        editor.find_element(By.CSS_SELECTOR, '#entry-form button[type=submit]').click()
        wait(editor).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#entries tr[data-id="0701"]'))
        with open(site.note) as note:
            text = note.read()
        check(f'0701={record(7, True, 10, 11, 12)}' in text, f'Note.ini after the edit:\n{text}')
        # The desktop window opened on the same file lists the new entry.
        rows = window_entries(entries_program, site.note, 7)
        check(rows == ['1\t第7路, 每天, 10:11:12 ，吸合 '], f'the window lists for route 7: {rows}')

        # Someone else saves the file: the page's next change is refused and
        # the page offers to reload.
        with open(site.note, 'a') as note:
            note.write(f'0801={record(8, True, 6, 0)}\n')
        editor.find_element(By.CSS_SELECTOR, '#entries tr[data-id="0701"] button.edit').click()
        editor.execute_script("document.getElementById('entry-time').value = '11:00:00';")
        editor.find_element(By.CSS_SELECTOR, '#entry-form button[type=submit]').click()
        wait(editor).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#message.conflict button.conflict-reload'))
        with open(site.note) as note:
            check(record(7, True, 11, 0) not in note.read(), 'the conflicting edit was saved')

        # An entry that follows the sun, through the form: a wrong offset is
        # refused with the service's reason, shown in the form.
        editor.find_element(By.CSS_SELECTOR, '#message.conflict button.conflict-reload').click()
        editor.execute_script(
            "const s = document.getElementById('schedule-route'); s.value = '9';"
            "s.dispatchEvent(new Event('change'));")
        editor.find_element(By.ID, 'entry-add').click()
        Select(editor.find_element(By.ID, 'entry-kind')).select_by_value('sun')
        check(not editor.find_element(By.ID, 'entry-time').is_displayed(),
              'a sun entry shows the clock time')
        Select(editor.find_element(By.ID, 'entry-event')).select_by_value('sunset')
        editor.find_element(By.ID, 'entry-offset').send_keys('400')
        editor.find_element(By.ID, 'entry-name').send_keys('porch')
        Select(editor.find_element(By.ID, 'entry-holidays')).select_by_value('skip')
        editor.find_element(By.CSS_SELECTOR, '#entry-form button[type=submit]').click()
        wait(editor).until(lambda d: d.find_element(By.ID, 'entry-error').is_displayed())
        said = editor.find_element(By.ID, 'entry-error').text
        check('-360 to +360' in said, f'the form says {said!r}')
        check(not os.path.exists(site.companion), 'the refused entry was written')
        if screenshots:
            editor.execute_script("document.getElementById('entry-form').scrollIntoView();")
            editor.save_screenshot(os.path.join(screenshots, 'web-schedule-sun.png'))
        offset = editor.find_element(By.ID, 'entry-offset')
        offset.clear()
        offset.send_keys('15')
        check(not editor.find_element(By.ID, 'entry-error').is_displayed(),
              'the refusal stays after the entry changed')
        editor.find_element(By.CSS_SELECTOR, '#entry-form button[type=submit]').click()
        wait(editor).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#entries tr[data-id="porch"]'))
        row = editor.find_element(By.CSS_SELECTOR, '#entries tr[data-id="porch"]')
        check(row.get_attribute('data-source') == 'companion', 'porch is not in the companion file')
        check('sunset +15' in row.text, f'the row reads {row.text!r}')
        if screenshots:
            editor.save_screenshot(os.path.join(screenshots, 'web-schedule.png'))
        with open(site.companion) as extra:
            text = extra.read()
        check('porch = route 9 on sunset +15 daily holidays skip\n' in text,
              f'the companion file after the edit:\n{text}')
        with open(site.note) as note:
            check('porch' not in note.read(), 'porch went into Note.ini')
        # In force at once: the next switches and the day's picture have it.
        editor.find_element(By.CSS_SELECTOR, 'nav button[data-page="day"]').click()
        editor.find_element(By.ID, 'day-today').click()
        wait(editor).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#day-next-list li[data-entry="porch"]'))
        wait(editor).until(lambda d: d.find_elements(
            By.CSS_SELECTOR, '.route-row[data-route="9"] rect.on-period'))

        # Edited: the form is filled from the entry; a random window.
        editor.find_element(By.CSS_SELECTOR, 'nav button[data-page="schedule"]').click()
        editor.execute_script(
            "const s = document.getElementById('schedule-route'); s.value = '9';"
            "s.dispatchEvent(new Event('change'));")
        editor.find_element(By.CSS_SELECTOR, '#entries tr[data-id="porch"] button.edit').click()
        filled = editor.execute_script(
            "return ['entry-kind', 'entry-event', 'entry-offset', 'entry-name', 'entry-holidays']"
            ".map((id) => document.getElementById(id).value);")
        check(filled == ['sun', 'sunset', '15', 'porch', 'skip'], f'the form is filled with {filled}')
        offset = editor.find_element(By.ID, 'entry-offset')
        offset.clear()
        offset.send_keys('-20')
        editor.find_element(By.ID, 'entry-random').send_keys('5')
        editor.find_element(By.CSS_SELECTOR, '#entry-form button[type=submit]').click()
        wait(editor).until(lambda d: 'sunset -20 ±5' in d.find_element(
            By.CSS_SELECTOR, '#entries tr[data-id="porch"]').text)
        with open(site.companion) as extra:
            text = extra.read()
        check('porch = route 9 on sunset -20 daily random 5 holidays skip\n' in text,
              f'the companion file after the change:\n{text}')

        # Removed.
        editor.execute_script('window.confirm = () => true;')
        editor.find_element(By.CSS_SELECTOR, '#entries tr[data-id="porch"] button.remove').click()
        wait(editor).until(lambda d: not d.find_elements(By.CSS_SELECTOR, '#entries tr[data-id="porch"]'))
        with open(site.companion) as extra:
            check('porch' not in extra.read(), 'porch is still in the companion file')
        # The viewer's session ends behind the page's back (a logout sent by
        # another tab): the live feed is closed and the page shows the login.
        viewer.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('api/me').then((r) => r.json()).then((me) => fetch('api/logout', {method: 'POST',"
            " headers: {'Content-Type': 'application/json', 'X-CSRF-Token': me.csrf}, body: '{}'}))"
            ".then((r) => done(r.status));")
        wait(viewer).until(lambda d: d.find_element(By.ID, 'login-user').is_displayed())
        said = viewer.find_element(By.ID, 'login-error').text
        check(said == 'The session ended; log in again.', f'the login page says {said!r}')
        print('browser end to end: all checks passed')
    finally:
        for driver in (editor, viewer):
            if driver:
                driver.quit()
        site.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--window-entries',
                        help='the window_entries program (default: beside BIN, in tests/web)')
    parser.add_argument('--screenshots')
    arguments = parser.parse_args()
    entries_program = arguments.window_entries or os.path.join(
        arguments.bin, os.pardir, 'tests', 'web', 'window_entries')
    try:
        run(arguments.bin, entries_program, arguments.screenshots)
    except AssertionError as failure:
        print(f'FAIL: {failure}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())

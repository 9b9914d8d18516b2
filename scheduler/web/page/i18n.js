// The page's words in English and Chinese; the browser's language picks,
// the header's button switches and the choice is kept.
const words = {
  en: {
    title: 'Relay board', board: 'Board', day: 'Day', schedule: 'Schedule', history: 'History',
    logout: 'Log out', login: 'Log in', user: 'User', password: 'Password',
    pulseSeconds: 'Pulse (s)', allOn: 'All on', allOff: 'All off', nextSwitches: 'Next switches',
    today: 'Today', route: 'Route', add: 'Add', reload: 'Reload', time: 'Time', state: 'State',
    days: 'Days', on: 'on', off: 'off', daily: 'every day', weekdays: 'weekdays',
    oneDate: 'one date', date: 'Date', save: 'Save', cancel: 'Cancel', all: 'all',
    reason: 'Reason', from: 'From', to: 'To', show: 'Show', csv: 'CSV download', detail: 'Detail',
    reasonSchedule: 'schedule', reasonManual: 'manual', reasonCorrected: 'corrected',
    pulse: 'Pulse', edit: 'Edit', copy: 'Copy', remove: 'Delete',
    confirmAllOn: 'Switch all 16 routes on?', confirmAllOff: 'Switch all 16 routes off?',
    confirmRemove: 'Delete this entry?', deviceLost: 'The board\'s device is lost; the service reopens it every second.',
    boardSilent: 'The board does not answer.', adopting: 'Waiting for the board to report its states.',
    wrongLogin: 'Wrong user or password.', newEntry: 'New entry', editEntry: 'Entry',
    conflictReload: 'Reload the schedule', hours: 'hours', noSwitches: 'No switches ahead.',
    weekdayNames: ['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'], lang: '中文', viewerOnly: 'Your role may only look.',
    routeFull: 'route is full', differs: 'wanted and reported differ',
    sessionEnded: 'The session ended; log in again.',
    pending: 'pending', pendingTitle: 'pending: on once the interlock\'s dead time has passed',
    pauseUntil: 'Pause until', pause: 'Pause', skip: 'Skip next', resume: 'Resume',
    pausedUntil: 'paused until', skipping: 'skips', reasonPaused: 'paused',
    pauseNeedsTime: 'Set the moment the pause ends first.',
    kind: 'Switches at', kindClock: 'a clock time', kindSun: 'the sun', event: 'Event',
    sunrise: 'sunrise', sunset: 'sunset', dawn: 'dawn', dusk: 'dusk', offset: 'Offset (min)',
    notBefore: 'Not before', notAfter: 'Not after', random: 'Random (± min)',
    seasonFrom: 'Season from', seasonTo: 'Season to', holidays: 'On holidays',
    holidaysRun: 'as on other days', holidaysSkip: 'skips them', holidaysOnly: 'only then',
    name: 'Name', nameAuto: 'given by the service', entryName: 'Entry',
    notOnHolidays: 'not on holidays', onlyOnHolidays: 'holidays only',
    whereNote: 'kept in Note.ini', whereCompanion: 'kept in the companion file',
    whereHint: 'A clock time with no random window, season or holiday rule is kept in Note.ini, where the desktop window shows it; every other entry in the companion file.',
  },
  zh: {
    title: '继电器板', board: '面板', day: '日视图', schedule: '定时', history: '历史',
    logout: '退出', login: '登录', user: '用户', password: '密码',
    pulseSeconds: '点动 (秒)', allOn: '全部吸合', allOff: '全部断开', nextSwitches: '即将切换',
    today: '今天', route: '路', add: '添加', reload: '重新载入', time: '时间', state: '状态',
    days: '日期规则', on: '吸合', off: '断开', daily: '每天', weekdays: '每周',
    oneDate: '指定日期', date: '日期', save: '保存', cancel: '取消', all: '全部',
    reason: '原因', from: '从', to: '到', show: '显示', csv: '下载 CSV', detail: '详情',
    reasonSchedule: '定时', reasonManual: '手动', reasonCorrected: '纠正',
    pulse: '点动', edit: '编辑', copy: '复制', remove: '删除',
    confirmAllOn: '全部16路吸合？', confirmAllOff: '全部16路断开？',
    confirmRemove: '删除这条定时？', deviceLost: '串口设备丢失；服务每秒重新打开。',
    boardSilent: '板卡无应答。', adopting: '等待板卡报告状态。',
    wrongLogin: '用户或密码错误。', newEntry: '新定时', editEntry: '定时',
    conflictReload: '重新载入定时', hours: '小时', noSwitches: '暂无切换。',
    weekdayNames: ['一', '二', '三', '四', '五', '六', '日'], lang: 'English', viewerOnly: '您的角色只能查看。',
    routeFull: '该路已满', differs: '期望与实际不一致',
    sessionEnded: '会话已结束，请重新登录。',
    pending: '等待', pendingTitle: '等待：互锁间隔时间过后吸合',
    pauseUntil: '暂停至', pause: '暂停', skip: '跳过下次', resume: '恢复',
    pausedUntil: '暂停至', skipping: '跳过', reasonPaused: '暂停',
    pauseNeedsTime: '请先设置暂停结束的时间。',
    kind: '切换时刻', kindClock: '时钟时间', kindSun: '太阳', event: '事件',
    sunrise: '日出', sunset: '日落', dawn: '黎明', dusk: '黄昏', offset: '偏移 (分钟)',
    notBefore: '不早于', notAfter: '不晚于', random: '随机 (± 分钟)',
    seasonFrom: '季节从', seasonTo: '季节到', holidays: '节假日',
    holidaysRun: '照常', holidaysSkip: '不切换', holidaysOnly: '仅节假日',
    name: '名称', nameAuto: '由服务命名', entryName: '条目',
    notOnHolidays: '节假日除外', onlyOnHolidays: '仅节假日',
    whereNote: '保存在 Note.ini', whereCompanion: '保存在附加文件',
    whereHint: '没有随机窗口、季节或节假日规则的时钟时间保存在 Note.ini（桌面窗口可见）；其他条目保存在附加文件。',
  },
};

let language = localStorage.getItem('zerlin.lang') ||
  ((navigator.language || 'en').toLowerCase().startsWith('zh') ? 'zh' : 'en');

export function t(key) {
  return (words[language] && words[language][key]) ?? words.en[key] ?? key;
}

export function currentLanguage() {
  return language;
}

export function switchLanguage() {
  language = language === 'zh' ? 'en' : 'zh';
  localStorage.setItem('zerlin.lang', language);
  applyWords();
}

export function applyWords() {
  document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
  for (const element of document.querySelectorAll('[data-t]'))
    element.textContent = t(element.dataset.t);
  for (const element of document.querySelectorAll('[data-t-placeholder]'))
    element.placeholder = t(element.dataset.tPlaceholder);
  document.getElementById('lang').textContent = t('lang');
}

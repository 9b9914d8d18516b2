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
  document.getElementById('lang').textContent = t('lang');
}

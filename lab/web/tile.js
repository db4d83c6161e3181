// One tile of the overview: its words, and the DOM it is drawn in. Every text that comes from a
// server goes in through textContent, never as markup.

const STATE_WORDS = { Idle: 'Idle', Run: 'Running', Error: 'Error', Busy: 'Busy', Eco: 'Energy saving' };
const REACH_WORDS = { connecting: 'Connecting', unreachable: 'Unreachable', untrusted: 'Untrusted' };

/** The name a tile goes by: the server's name, else where it is. */
export function displayName(view) {
  return view.name || view.host || view.id;
}

/** The tile's state in words: how it is reached first, then the line, then the instrument. */
export function stateWord(view) {
  if (REACH_WORDS[view.reach]) return REACH_WORDS[view.reach];
  if (!view.lineOpen) return 'Line lost';
  if (view.state === null || view.state === undefined) return view.zelvo ? 'Connecting' : 'Connected';
  return STATE_WORDS[view.state] ?? view.state;
}

// The order of the states when sorted by state: what needs a person first.
const STATE_ORDER = ['Error', 'Line lost', 'Untrusted', 'Unreachable', 'Running', 'Busy',
  'Energy saving', 'Idle', 'Connecting', 'Connected'];

function pad(number) {
  return String(number).padStart(2, '0');
}

/** Seconds as m:ss, or h:mm:ss from an hour on. */
export function clockText(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  return hours > 0 ? `${hours}:${pad(minutes)}:${pad(rest)}` : `${minutes}:${pad(rest)}`;
}

function present(value) {
  return value !== null && value !== undefined;
}

export function speedText(view) {
  if (!present(view.actualSpeed)) return '';
  const target = present(view.targetSpeed) && view.targetSpeed > 0 ? ` of ${view.targetSpeed}` : '';
  return `${view.actualSpeed} rpm${target}`;
}

export function temperatureText(view) {
  if (!present(view.actualTemperature)) return '';
  const target = present(view.targetTemperature) ? ` of ${view.targetTemperature.toFixed(1)}` : '';
  return `${view.actualTemperature.toFixed(1)} °C${target}`;
}

export function timeText(view) {
  if (present(view.remaining) && present(view.duration) && view.duration > 0) {
    return `${clockText(view.remaining)} left`;
  }
  if (present(view.elapsed)) return `${clockText(view.elapsed)} elapsed`;
  return '';
}

/** Whether the tile matches the filter's words (each of them, in any of its texts). */
export function matches(view, filter) {
  const words = filter.toLowerCase().split(/\s+/).filter((word) => word !== '');
  if (words.length === 0) return true;
  const texts = [displayName(view), view.instrumentType, view.serial, view.host, stateWord(view)]
    .map((text) => (text ?? '').toLowerCase());
  return words.every((word) => texts.some((text) => text.includes(word)));
}

function byText(a, b) {
  return (a ?? '').localeCompare(b ?? '', undefined, { numeric: true, sensitivity: 'base' });
}

/** The comparison of the sort `key` (name, state, host or serial), then by name and id. */
export function comparison(key) {
  const first = {
    name: () => 0,
    state: (a, b) => STATE_ORDER.indexOf(stateWord(a)) - STATE_ORDER.indexOf(stateWord(b)),
    host: (a, b) => byText(a.host, b.host),
    serial: (a, b) => byText(a.serial, b.serial),
  }[key] ?? (() => 0);
  return (a, b) => first(a, b) || byText(displayName(a), displayName(b)) || byText(a.id, b.id);
}

function part(parent, tag, className) {
  const element = document.createElement(tag);
  element.className = className;
  parent.append(element);
  return element;
}

export function shakerPath(id) {
  return `/shakers/${encodeURIComponent(id)}`;
}

// A tile's elements: [tag, class, the elements inside]; draw() fills them.
const TILE_LAYOUT = [
  ['header', 'head', [['h2', 'name'], ['span', 'state']]],
  ['p', 'identity', [['span', 'instrument'], ['span', 'serial'], ['span', 'host']]],
  ['p', 'values', [['span', 'speed'], ['span', 'temperature'], ['span', 'time']]],
  ['p', 'flags', [['span', 'lock'], ['span', 'line']]],
  ['p', 'reach'],
  ['p', 'error'],
  ['ul', 'warnings'],
  ['ul', 'features'],
  ['footer', 'actions', [['a', 'history']]],
];

function build(parent, layout) {
  layout.forEach(([tag, className, inside = []]) => build(part(parent, tag, className), inside));
}

/** A tile's elements, empty; draw() fills them. */
export function makeTile(id) {
  const tile = document.createElement('article');
  tile.className = 'tile';
  tile.dataset.id = id;
  build(tile, TILE_LAYOUT);
  const history = tile.querySelector('a.history');
  history.href = shakerPath(id);
  history.textContent = 'Runs';
  return tile;
}

function setText(tile, className, text) {
  const element = tile.querySelector(`.${className}`);
  if (element.textContent !== text) element.textContent = text;
}

function setList(list, texts) {
  const now = Array.from(list.children, (item) => item.textContent);
  if (now.length === texts.length && now.every((text, i) => text === texts[i])) return;
  list.replaceChildren(...texts.map((text) => {
    const item = document.createElement('li');
    item.textContent = text;
    return item;
  }));
}

/** Fills `tile` with `view`'s values. */
export function draw(tile, view) {
  tile.dataset.reach = view.reach;
  tile.dataset.state = view.state ?? '';
  tile.dataset.line = view.lineOpen ? 'open' : 'lost';
  tile.dataset.locked = String(view.locked);
  tile.dataset.zelvo = String(view.zelvo);
  setText(tile, 'name', displayName(view));
  setText(tile, 'state', stateWord(view));
  setText(tile, 'instrument', view.instrumentType);
  setText(tile, 'serial', view.serial ? `SN ${view.serial}` : '');
  setText(tile, 'host', view.host);
  setText(tile, 'speed', speedText(view));
  setText(tile, 'temperature', temperatureText(view));
  setText(tile, 'time', timeText(view));
  setText(tile, 'lock', view.locked ? 'Locked' : '');
  setText(tile, 'line', view.lineOpen ? '' : 'Line lost');
  const troubled = view.reach === 'unreachable' || view.reach === 'untrusted';
  setText(tile, 'reach', troubled ? view.reachDetail : '');
  setText(tile, 'error', view.error);
  setList(tile.querySelector('.warnings'),
    view.warnings.map((warning) => `${warning.code} ${warning.text}`));
  setList(tile.querySelector('.features'), view.zelvo ? [] : view.features);
  const controllable = view.zelvo && view.reach === 'connected';
  tile.querySelectorAll('.actions button').forEach((button) => {
    button.disabled = !controllable;
  });
}

/**
 * Gives `tile` the control buttons when `control` is on, or takes them away; `act(action)` runs
 * when one is pressed ('stop' or 'temperature-off'). The refusal's text goes into the tile's
 * .control-message (see showControlMessage).
 */
export function setControls(tile, control, act) {
  const actions = tile.querySelector('.actions');
  const has = actions.querySelector('button.stop') !== null;
  if (has === control) return;
  if (!control) {
    actions.querySelectorAll('button, .control-message').forEach((element) => element.remove());
    return;
  }
  const stop = part(actions, 'button', 'stop');
  stop.type = 'button';
  stop.textContent = 'Stop';
  stop.addEventListener('click', () => act('stop'));
  const off = part(actions, 'button', 'temperature-off');
  off.type = 'button';
  off.textContent = 'Temperature off';
  off.addEventListener('click', () => act('temperature-off'));
  const message = part(actions, 'p', 'control-message');
  message.setAttribute('role', 'alert');
}

export function showControlMessage(tile, text) {
  const message = tile.querySelector('.control-message');
  if (message) message.textContent = text;
}

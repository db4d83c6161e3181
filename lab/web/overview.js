// The overview: one tile per shaker, kept live by the server's event stream. The page keeps one
// model per shaker (the tile's JSON as the server last sent it) and draws every tile from it;
// filter and sort apply to the model, so they keep working as tiles change.
import { canControl, control, onSession, setUpSessionBar } from './session.js';
import {
  comparison, draw, makeTile, matches, setControls, showControlMessage,
} from './tile.js';

const views = new Map(); // id -> the tile's JSON
const tiles = new Map(); // id -> its <article>
const main = document.getElementById('tiles');
const filter = document.getElementById('filter');
const sort = document.getElementById('sort');
const connection = document.getElementById('connection');

async function act(id, action) {
  const tile = tiles.get(id);
  showControlMessage(tile, '');
  const refusal = await control(id, action);
  showControlMessage(tile, refusal);
}

function tileOf(id) {
  let tile = tiles.get(id);
  if (!tile) {
    tile = makeTile(id);
    setControls(tile, canControl(), (action) => act(id, action));
    tiles.set(id, tile);
  }
  return tile;
}

// Puts the tiles in the order of the sort and hides those the filter leaves out; moves an
// element only when its place changes, so that a button under the pointer stays put.
function arrange() {
  const ordered = Array.from(views.values()).sort(comparison(sort.value));
  ordered.forEach((view, index) => {
    const tile = tiles.get(view.id);
    tile.hidden = !matches(view, filter.value);
    if (main.children[index] !== tile) main.insertBefore(tile, main.children[index] ?? null);
  });
  document.getElementById('empty').hidden = views.size > 0;
}

function show(view) {
  views.set(view.id, view);
  draw(tileOf(view.id), view);
}

function remove(id) {
  views.delete(id);
  tiles.get(id)?.remove();
  tiles.delete(id);
}

function follow() {
  const source = new EventSource('/api/events');
  source.addEventListener('snapshot', (event) => {
    const shakers = JSON.parse(event.data).shakers;
    const ids = new Set(shakers.map((view) => view.id));
    Array.from(views.keys()).filter((id) => !ids.has(id)).forEach(remove);
    shakers.forEach(show);
    arrange();
    connection.textContent = 'Live';
    document.body.classList.remove('stale');
  });
  source.addEventListener('tile', (event) => {
    show(JSON.parse(event.data));
    arrange();
  });
  source.addEventListener('removed', (event) => {
    remove(JSON.parse(event.data).id);
    arrange();
  });
  source.addEventListener('error', () => {
    connection.textContent = 'Lost the lab view; trying again…';
    document.body.classList.add('stale');
    // The browser tries again by itself unless the server refused the stream.
    if (source.readyState === EventSource.CLOSED) setTimeout(follow, 5000);
  });
}

filter.addEventListener('input', arrange);
sort.addEventListener('change', arrange);
onSession(() => {
  tiles.forEach((tile, id) => {
    setControls(tile, canControl(), (action) => act(id, action));
    draw(tile, views.get(id));
  });
});
setUpSessionBar();
follow();

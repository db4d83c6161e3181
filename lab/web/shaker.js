// A shaker's page: its runs from the records, newest first, and the plot and downloads of the
// one shown. Every text from the records goes in through textContent.
import { clockText, displayName, stateWord } from './tile.js';

const id = decodeURIComponent(window.location.pathname.slice('/shakers/'.length));
const message = document.getElementById('runs-message');

async function getJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  let body = {};
  try {
    body = await response.json();
  } catch {
    // an answer without JSON: its status says enough
  }
  if (!response.ok) throw new Error(body.error ?? `${response.status} ${response.statusText}`);
  return body;
}

function setValuesText(set) {
  const parts = [];
  if (set.speed !== null) parts.push(`${set.speed} rpm`);
  if (set.acceleration !== null) parts.push(`acc ${set.acceleration}`);
  if (set.duration !== null) parts.push(`${set.duration} s`);
  if (set.temperature !== null) parts.push(`${set.temperature.toFixed(1)} °C`);
  return parts.length > 0 ? parts.join(', ') : '-';
}

function durationText(run) {
  if (run.ended === null) return 'running';
  return clockText((Date.parse(run.ended) - Date.parse(run.started)) / 1000);
}

function endText(run) {
  return run.error ? `${run.end}: ${run.error.code} ${run.error.text}` : run.end;
}

function cell(row, text) {
  const element = row.insertCell();
  element.textContent = text;
  return element;
}

function showRun(run) {
  const base = `/api/runs/${encodeURIComponent(run.id)}`;
  document.getElementById('run').hidden = false;
  document.getElementById('run-title').textContent =
    `Run of ${new Date(run.started).toLocaleString()}`;
  document.getElementById('plot').src = `${base}/plot.svg`;
  document.getElementById('csv').href = `${base}/samples.csv`;
  const json = document.getElementById('json');
  json.href = `${base}.json`;
  json.download = `run-${run.id}.json`;
  document.querySelectorAll('tr.run').forEach((row) => {
    row.classList.toggle('shown', row.dataset.runId === run.id);
  });
}

function listRuns(runs) {
  const body = document.querySelector('#runs tbody');
  body.replaceChildren();
  runs.forEach((run) => {
    const row = body.insertRow();
    row.className = 'run';
    row.dataset.runId = run.id;
    cell(row, new Date(run.started).toLocaleString());
    cell(row, durationText(run));
    cell(row, setValuesText(run.set));
    cell(row, endText(run));
    const link = document.createElement('a');
    link.className = 'show';
    link.href = `#${run.id}`;
    link.textContent = 'Show';
    link.addEventListener('click', () => showRun(run));
    cell(row, '').append(link);
  });
  message.textContent = runs.length === 0 ? 'No runs recorded for this shaker.' : '';
  const wanted = runs.find((run) => `#${run.id}` === window.location.hash);
  if (wanted) showRun(wanted);
}

async function load() {
  try {
    const view = await getJson(`/api/shakers/${encodeURIComponent(id)}`);
    const name = displayName(view);
    document.querySelector('h1.name').textContent = name;
    document.title = `Zelvo lab: ${name}`;
    document.getElementById('details').textContent = [view.instrumentType,
      view.serial ? `SN ${view.serial}` : '', view.host, stateWord(view)]
      .filter((text) => text).join(' · ');
  } catch (error) {
    document.querySelector('h1.name').textContent = id;
    message.textContent = error.message;
    return;
  }
  try {
    listRuns((await getJson(`/api/shakers/${encodeURIComponent(id)}/runs`)).runs);
  } catch (error) {
    message.textContent = error.message;
  }
}

load();

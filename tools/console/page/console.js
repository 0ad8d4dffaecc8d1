// The console page: one WebSocket to the program that served it, reopened whenever it closes
// (the program restarting, say), and a drawing loop that shows the newest gaze at every frame.
// Text from the program (log lines, file names, device answers) only ever goes into textContent.
'use strict';

(() => {
  const base = location.pathname.replace(/[^/]*$/, '');  // "/<token>/"
  const liveUrl = 'ws://' + location.host + base + 'live';
  const VIEW_RANGE = 0.45;      // gaze plane shown: -0.45..0.45 in x and y
  const TRAIL_MS = 400;
  const TRACE_MS = 5000;
  const KEEP_MS = 6000;
  const BITS = ['origin', 'direction', 'pupil Ø', 'openness', 'position'];

  // Everything the page knows, also for whoever drives it (the browser tests read it).
  const state = {
    connected: false,
    connects: 0,
    samples: [],          // newest last: {frame, epochMs, valid, raw, windowed, fixation, left, right}
    drawn: null,          // what the last drawn frame showed
    updates: [],          // times (ms) of frames that showed a new sample
    latencies: [],        // ms from a sample's record to the frame that showed it
    rate: 0,
    dropped: 0,
    ringDropped: 0,
    device: null,
    calibration: null,
    queue: null,
    packStates: {},       // pack name -> states in the order the page saw them
  };
  window.consoleState = state;

  const $ = (id) => document.getElementById(id);

  // ---- connection -------------------------------------------------------------------------
  let socket = null;
  let retryMs = 250;

  function setStatus(text, kind) {
    const status = $('status');
    status.textContent = text;
    status.className = 'status ' + kind;
  }

  function connect() {
    setStatus(state.connects === 0 ? 'connecting' : 'reconnecting', state.connects === 0 ? 'connecting' : 'reconnecting');
    socket = new WebSocket(liveUrl);
    socket.onopen = () => {
      state.connected = true;
      state.connects += 1;
      retryMs = 250;
      setStatus('live', 'live');
    };
    socket.onmessage = (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        return;
      }
      const handler = handlers[message.t];
      if (handler) handler(message);
    };
    socket.onclose = () => {
      state.connected = false;
      socket = null;
      setStatus('reconnecting', 'reconnecting');
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 2000);
    };
  }

  // ---- messages ---------------------------------------------------------------------------
  const eye = (mask, openness, pupil) => ({mask, openness, pupil});

  const handlers = {
    gaze(message) {
      state.rate = message.rate;
      state.ringDropped = message.ringDropped;
      for (const s of message.s) {
        state.samples.push({
          frame: s[0], epochMs: s[1], valid: s[2] === 1,
          raw: {x: s[3], y: s[4]}, windowed: {x: s[5], y: s[6]}, fixation: {x: s[7], y: s[8]},
          left: eye(s[9], s[10], s[11]), right: eye(s[12], s[13], s[14]),
        });
      }
      const newest = state.samples.length ? state.samples[state.samples.length - 1].epochMs : 0;
      let drop = 0;
      while (drop < state.samples.length && state.samples[drop].epochMs < newest - KEEP_MS) drop++;
      if (drop) state.samples.splice(0, drop);
    },
    meta(message) {
      state.dropped = message.dropped;
      $('dropped').textContent = String(message.dropped + state.ringDropped);
    },
    device(message) {
      // With a real cloud service the page proposes scores above the threshold, so no eye images
      // leave the machine unless the user lowers one; with the emulator, a low score shows the
      // whole upload.
      if (!state.device && !scoresEdited) {
        $('left-score').value = message.emulator ? '0.62' : '0.97';
        $('right-score').value = '0.97';
      }
      state.device = message;
      const facts = [
        ['tracker on USB', message.present ? 'present' : 'not found'],
        ['firmware', message.firmware || '(none reported)'],
        ['serial number', message.serial || '(none reported)'],
        ['tracking library', message.tracker],
        ['smoother', message.smoother],
        ['cloud', message.cloud],
        ['working directory', message.workDir],
      ];
      const list = $('device');
      list.replaceChildren();
      for (const [name, value] of facts) {
        const dt = document.createElement('dt');
        dt.textContent = name;
        const dd = document.createElement('dd');
        dd.textContent = value;
        dd.dataset.fact = name;
        list.append(dt, dd);
      }
    },
    calibration(message) {
      state.calibration = message;
      const points = $('points');
      points.replaceChildren();
      message.points.forEach((point, i) => {
        const li = document.createElement('li');
        li.className = point.state;
        li.dataset.state = point.state;
        li.textContent = point.state === 'done' ? '✓' : String(i + 1);
        li.title = 'target ' + (i + 1) + ': ' + point.state;
        points.append(li);
      });
      const running = message.phase === 'running' || message.phase === 'computing';
      $('calibrate').disabled = running;
      const result = $('calibration-result');
      result.dataset.phase = message.phase;
      result.dataset.run = String(message.run);
      if (message.phase === 'idle') {
        result.textContent = 'No calibration yet.';
      } else if (running) {
        const done = message.points.filter((p) => p.state === 'done').length;
        result.textContent = message.phase === 'computing'
          ? 'Computing the coefficients…'
          : 'Look at the target: ' + done + ' of ' + message.points.length + ' done.';
      } else {
        const done = message.points.filter((p) => p.state === 'done').length;
        const file = message.coefficientBytes >= 0
          ? 'coe.dat ' + message.coefficientBytes + ' bytes' : 'no coefficient file';
        result.textContent = 'Calibration ' + message.run + ' done in ' + message.seconds.toFixed(1) +
          ' s: ' + done + ' of ' + message.points.length + ' targets, ' + file +
          '. Reported to the cloud client with scores ' + message.leftScore + ' / ' +
          message.rightScore + ': result ' + message.reportResult + '.';
      }
    },
    queue(message) {
      state.queue = message;
      showQueue(message);
      showImages(message);
      const log = $('log');
      const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
      log.textContent = message.log.join('\n');
      if (atEnd) log.scrollTop = log.scrollHeight;
    },
  };

  function clock(ms) {
    if (!ms) return '–';
    const d = new Date(ms);
    return d.toLocaleTimeString([], {hour12: false}) + '.' + String(d.getMilliseconds()).padStart(3, '0').slice(0, 1);
  }

  function showQueue(message) {
    const body = $('queue').tBodies[0];
    body.replaceChildren();
    for (const pack of message.packs.slice().reverse()) {
      const seen = state.packStates[pack.name] || (state.packStates[pack.name] = []);
      if (seen[seen.length - 1] !== pack.state) seen.push(pack.state);
      const row = body.insertRow();
      row.dataset.name = pack.name;
      row.dataset.state = pack.state;
      const cells = [
        String(pack.id), pack.name, pack.size >= 0 ? pack.size.toLocaleString() + ' B' : '–',
        pack.leftScore ? pack.leftScore + ' / ' + pack.rightScore : '–',
        pack.uploadFlag < 0 ? '–' : 'flag ' + pack.uploadFlag, pack.toDelete ? 'row' : '–',
      ];
      for (const text of cells) row.insertCell().textContent = text;
      const stateCell = row.insertCell();
      stateCell.textContent = pack.state;
      stateCell.className = 'state ' + pack.state;
      const times = row.insertCell();
      times.textContent = clock(pack.queuedAt) + ' → ' + clock(pack.uploadedAt) +
        (pack.uploadInferred ? '*' : '') + ' → ' + clock(pack.removedAt);
      if (pack.uploadInferred) times.title = '* the upload was learnt from the rows\' removal';
    }
    $('queue-note').textContent = message.readable
      ? (message.packs.length ? '' : 'The queue is empty: a calibration with a score below the threshold fills it.')
      : 'The queue database cannot be read yet.';
  }

  let shownImages = '';
  function showImages(message) {
    const key = message.imageFolder + '/' + message.images.join(',');
    if (key === shownImages) return;
    shownImages = key;
    const thumbs = $('thumbs');
    thumbs.replaceChildren();
    if (!message.images.length) {
      const none = document.createElement('p');
      none.className = 'note';
      none.textContent = 'None yet.';
      thumbs.append(none);
      return;
    }
    message.images.forEach((name, i) => {
      const figure = document.createElement('figure');
      const img = document.createElement('img');
      img.src = base + 'image/' + i + '?f=' + encodeURIComponent(message.imageFolder + '/' + name);
      img.alt = name;
      const caption = document.createElement('figcaption');
      caption.textContent = name;
      figure.append(img, caption);
      thumbs.append(figure);
    });
  }

  // ---- calibrate ----------------------------------------------------------------------------
  let scoresEdited = false;
  for (const id of ['left-score', 'right-score']) {
    $(id).addEventListener('input', () => { scoresEdited = true; });
  }
  $('calibration-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const left = $('left-score').value, right = $('right-score').value;
    const query = '?left=' + encodeURIComponent(left) + '&right=' + encodeURIComponent(right);
    $('calibrate').disabled = true;
    try {
      const answer = await fetch(base + 'calibrate' + query,
        {method: 'POST', headers: {'X-Console-Request': '1'}, cache: 'no-store'});
      if (!answer.ok) $('calibration-result').textContent = (await answer.text()).trim();
    } catch (error) {
      $('calibration-result').textContent = 'The console cannot be reached.';
    } finally {
      if (!state.calibration || state.calibration.phase === 'idle' || state.calibration.phase === 'done') {
        $('calibrate').disabled = false;
      }
    }
  });

  // ---- drawing ----------------------------------------------------------------------------
  const view = $('view'), viewContext = view.getContext('2d');
  const trace = $('trace'), traceContext = trace.getContext('2d');
  const colors = {};
  for (const name of ['raw', 'windowed', 'fixation', 'target', 'line']) {
    colors[name] = getComputedStyle(document.documentElement).getPropertyValue('--' + name).trim();
  }
  const toX = (x) => (x + VIEW_RANGE) / (2 * VIEW_RANGE) * view.width;
  const toY = (y) => (VIEW_RANGE - y) / (2 * VIEW_RANGE) * view.height;

  function dot(point, color, radius) {
    viewContext.beginPath();
    viewContext.arc(toX(point.x), toY(point.y), radius, 0, 2 * Math.PI);
    viewContext.fillStyle = color;
    viewContext.fill();
  }

  function drawView(now) {
    const c = viewContext;
    c.clearRect(0, 0, view.width, view.height);
    c.strokeStyle = colors.line;
    c.lineWidth = 1;
    for (let v = -0.4; v <= 0.401; v += 0.1) {
      c.beginPath(); c.moveTo(toX(v), 0); c.lineTo(toX(v), view.height); c.stroke();
      c.beginPath(); c.moveTo(0, toY(v)); c.lineTo(view.width, toY(v)); c.stroke();
    }
    const calibration = state.calibration;
    if (calibration && (calibration.phase === 'running' || calibration.phase === 'computing')) {
      calibration.points.forEach((point, i) => {
        if (point.x === undefined) return;
        const active = point.state === 'active';
        c.beginPath();
        c.arc(toX(point.x), toY(point.y), active ? 16 + 4 * Math.sin(now / 150) : 9, 0, 2 * Math.PI);
        c.strokeStyle = colors.target;
        c.lineWidth = active ? 3 : 2;
        c.stroke();
        c.fillStyle = colors.target;
        c.font = '12px system-ui';
        c.fillText(point.state === 'done' ? '✓' : String(i + 1), toX(point.x) + 18, toY(point.y) - 10);
      });
    }
    const samples = state.samples;
    if (!samples.length) return;
    const newest = samples[samples.length - 1];
    c.strokeStyle = colors.raw;
    c.globalAlpha = 0.35;
    c.lineWidth = 1.5;
    c.beginPath();
    let started = false;
    for (const s of samples) {
      if (!s.valid || s.epochMs < newest.epochMs - TRAIL_MS) continue;
      if (started) c.lineTo(toX(s.raw.x), toY(s.raw.y)); else c.moveTo(toX(s.raw.x), toY(s.raw.y));
      started = true;
    }
    c.stroke();
    c.globalAlpha = 1;
    const last = [...samples].reverse().find((s) => s.valid);
    if (!last) return;
    dot(last.fixation, colors.fixation, 8);
    dot(last.windowed, colors.windowed, 8);
    dot(last.raw, colors.raw, 5);
  }

  function drawTrace() {
    const c = traceContext;
    c.clearRect(0, 0, trace.width, trace.height);
    const samples = state.samples;
    if (!samples.length) return;
    const end = samples[samples.length - 1].epochMs;
    const tx = (ms) => (ms - (end - TRACE_MS)) / TRACE_MS * trace.width;
    const ty = (v) => (VIEW_RANGE - v) / (2 * VIEW_RANGE) * trace.height;
    c.strokeStyle = colors.line;
    c.beginPath(); c.moveTo(0, ty(0)); c.lineTo(trace.width, ty(0)); c.stroke();
    const series = [
      ['raw', 'x', 1, []], ['raw', 'y', 1, [4, 3]], ['windowed', 'x', 2.5, []], ['windowed', 'y', 2.5, [4, 3]],
    ];
    for (const [kind, axis, width, dash] of series) {
      c.strokeStyle = colors[kind];
      c.lineWidth = width;
      c.setLineDash(dash);
      c.beginPath();
      let started = false;
      for (const s of samples) {
        if (!s.valid || s.epochMs < end - TRACE_MS) { started = false; continue; }
        const x = tx(s.epochMs), y = ty(s[kind][axis]);
        if (started) c.lineTo(x, y); else c.moveTo(x, y);
        started = true;
      }
      c.stroke();
    }
    c.setLineDash([]);
  }

  function percentile(values, share) {
    if (!values.length) return NaN;
    const sorted = values.slice().sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  }

  function showEyes(sample) {
    for (const side of ['left', 'right']) {
      const facts = sample[side];
      const bits = document.querySelector('[data-eye="' + side + '"][data-field="valid"]');
      if (bits.dataset.mask !== String(facts.mask)) {
        bits.dataset.mask = String(facts.mask);
        bits.className = 'bits';
        bits.replaceChildren(...BITS.map((name, bit) => {
          const span = document.createElement('span');
          span.textContent = name;
          if (facts.mask & (1 << bit)) span.className = 'on';
          return span;
        }));
      }
      document.querySelector('[data-eye="' + side + '"][data-field="openness"]').textContent =
        (facts.mask & 8) ? facts.openness.toFixed(2) : '–';
      document.querySelector('[data-eye="' + side + '"][data-field="pupil"]').textContent =
        (facts.mask & 4) ? facts.pupil.toFixed(2) : '–';
    }
  }

  let lastFigures = 0;
  function frame(timestamp) {
    const now = performance.timeOrigin + timestamp;
    const samples = state.samples;
    const newest = samples.length ? samples[samples.length - 1] : null;
    if (newest && (!state.drawn || state.drawn.frame !== newest.frame)) {
      drawView(timestamp);
      drawTrace();
      showEyes(newest);
      state.drawn = {frame: newest.frame, epochMs: newest.epochMs, at: now,
        raw: newest.raw, windowed: newest.windowed, fixation: newest.fixation};
      state.updates.push(now);
      state.latencies.push(now - newest.epochMs);
      if (state.latencies.length > 600) state.latencies.splice(0, state.latencies.length - 600);
    } else if (state.calibration && state.calibration.phase === 'running') {
      drawView(timestamp);  // the active target pulses
    }
    while (state.updates.length && state.updates[0] < now - 1000) state.updates.shift();
    if (now - lastFigures > 250) {
      lastFigures = now;
      $('rate').textContent = state.rate ? state.rate.toFixed(0) : '–';
      $('fps').textContent = String(state.updates.length);
      const recent = state.latencies.slice(-120);
      $('latency').textContent = recent.length
        ? percentile(recent, 0.5).toFixed(0) + ' ms (p95 ' + percentile(recent, 0.95).toFixed(0) + ')' : '–';
    }
    requestAnimationFrame(frame);
  }

  connect();
  requestAnimationFrame(frame);
})();

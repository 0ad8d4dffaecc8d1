// Starting and stopping the console program for the browser tests, and reading its figures.
'use strict';

const {spawn} = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');

// A port that was free a moment ago, so a restarted console can take the same one.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `check` (which may be async) until it returns something truthy; fails after `seconds`.
async function waitFor(what, check, seconds = 120, periodMs = 100) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((r) => setTimeout(r, periodMs));
  }
}

class ConsoleProcess {
  constructor(binary, {dir, port, env = {}, log, cloudDelayMs = 0}) {
    this.cloudDelayMs = cloudDelayMs;
    this.binary = binary;
    this.dir = dir;
    this.port = port;
    this.env = env;
    this.log = log;
    this.child = null;
    this.url = null;
  }

  async start() {
    const out = fs.openSync(this.log, 'a');
    this.child = spawn(this.binary, ['--port', String(this.port), '--dir', this.dir, '--cloud-delay-ms', String(this.cloudDelayMs)],
      {env: {...process.env, ...this.env}, stdio: ['ignore', 'pipe', out]});
    let printed = '';
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({code, signal})));
    this.child.stdout.on('data', (chunk) => {
      printed += chunk;
      fs.appendFileSync(this.log, chunk);
    });
    this.url = await waitFor('the console to print its address', () => {
      if (this.child.exitCode !== null) throw new Error('the console ended at start, see ' + this.log);
      const match = /Console page: (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/)/.exec(printed);
      return match && match[1];
    }, 120);
    return this.url;
  }

  // The program's own figures (the page's server, the gaze loop) over plain HTTP.
  async stats() {
    const answer = await fetch(this.url + 'stats');
    if (!answer.ok) throw new Error('stats answered ' + answer.status);
    return answer.json();
  }

  // Open descriptors and resident memory as the kernel counts them.
  resources() {
    const pid = this.child.pid;
    const descriptors = fs.readdirSync('/proc/' + pid + '/fd').length;
    const status = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
    const resident = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
    return {descriptors, resident};
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    const {code, signal} = await this.exited;
    if (code !== 0) throw new Error('the console ended with ' + (signal || code) + ', see ' + this.log);
  }
}

module.exports = {ConsoleProcess, freePort, waitFor};

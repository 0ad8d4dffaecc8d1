// Starting and stopping the console program for the browser tests, and reading its figures. With
// `wine` (the wine64 loader) the program is the Windows console.exe, run under wine in the
// environment the caller set up (scripts/wine-env.sh).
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

// A path of this machine as a Windows program under wine sees it: on drive Z:.
const windowsPath = (p) => 'Z:' + p.replace(/\//g, '\\');

class ConsoleProcess {
  constructor(binary, {dir, port, env = {}, log, cloudDelayMs = 0, wine = null}) {
    this.cloudDelayMs = cloudDelayMs;
    this.wine = wine;
    this.binary = binary;
    this.dir = dir;
    this.port = port;
    this.env = env;
    this.log = log;
    this.child = null;
    this.url = null;
  }

  // The command that runs the program with these arguments.
  command(args) {
    return this.wine ? [this.wine, [this.binary, ...args]] : [this.binary, args];
  }

  async start() {
    const out = fs.openSync(this.log, 'a');
    const dir = this.wine ? windowsPath(this.dir) : this.dir;
    const [file, args] = this.command(['--port', String(this.port), '--dir', dir, '--cloud-delay-ms',
      String(this.cloudDelayMs)]);
    this.child = spawn(file, args, {env: {...process.env, ...this.env}, stdio: ['ignore', 'pipe', out]});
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

  // Open descriptors and resident memory as the kernel counts them (under wine: the handles and
  // the working set the program reports of itself, which is what Windows counts).
  async resources() {
    if (this.wine) {
      const {descriptors, residentBytes} = await this.stats();
      return {descriptors, resident: residentBytes};
    }
    const pid = this.child.pid;
    const descriptors = fs.readdirSync('/proc/' + pid + '/fd').length;
    const status = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
    const resident = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
    return {descriptors, resident};
  }

  // Asks for a clean stop as a person or a supervisor would: SIGTERM, or under wine (where a
  // Linux signal would end the process without a word) `console --stop PID`.
  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    if (this.wine) {
      const {pid} = await this.stats();
      const [file, args] = this.command(['--stop', String(pid)]);
      const asked = spawn(file, args, {stdio: ['ignore', 'ignore', 'inherit']});
      const answer = await new Promise((resolve) => asked.once('exit', resolve));
      if (answer !== 0) throw new Error('console --stop answered ' + answer);
    } else {
      this.child.kill('SIGTERM');
    }
    const {code, signal} = await this.exited;
    if (code !== 0) throw new Error('the console ended with ' + (signal || code) + ', see ' + this.log);
  }
}

module.exports = {ConsoleProcess, freePort, waitFor};

'use strict';
// report-demo against a Sentry receiver nobody here wrote: sentry-testkit's
// local server, which takes both the store and the envelope endpoint the way
// Sentry does. Each run posts one event; what the testkit parsed out of it
// must be what report-demo logged.
//
//   node sentry_testkit_peer.js REPORT_DEMO
//
// Exits 0 when every run checks out. The testkit answers a plain "OK", which
// the client logs as a reply it cannot read: report-demo then exits 1, as
// its reply handling says, and that is expected here.

const assert = require('node:assert/strict');
const http = require('node:http');
const { execFile } = require('node:child_process');
const createTestkit = require('sentry-testkit');

const key = '0123456789abcdef0123456789abcdef';
const project = '7';

// The testkit's server listens on every interface at a free port; keep it
// on loopback.
const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
    if (args.length === 1 && typeof args[0] === 'function')
        return listen.call(this, 0, '127.0.0.1', args[0]);
    return listen.apply(this, args);
};

function runDemo(demo, args) {
    return new Promise((resolve) => {
        execFile(demo, args, { timeout: 60000 }, (error, stdout, stderr) => {
            const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
            resolve({ code, stdout, stderr });
        });
    });
}

const expectedBreadcrumbs = [
    { level: 'info', category: 'startup', text: 'report-demo: started' },
    { level: 'info', category: 'update', text: 'report-demo: checking for an update (pretend)' },
    { level: 'warning', category: 'network', text: 'report-demo: the download was slow (pretend)' },
];

async function check(testkit, demo, storeUrl, run) {
    testkit.reset();
    const before = Date.now() / 1000;
    const { code, stdout, stderr } = await runDemo(demo, [...run.args, storeUrl, key]);
    const after = Date.now() / 1000;
    const context = `${run.name}:\n${stdout}${stderr}`;

    assert.equal(code, 1, `report-demo's exit code, ${context}`);
    assert.match(stdout, /Deserialization failed/, context);
    const sent = /report-demo: event ([0-9a-f]{32})/.exec(stdout);
    assert.ok(sent, `report-demo names the event it sent, ${context}`);

    const reports = testkit.reports();
    assert.equal(reports.length, 1, `events the testkit parsed, ${context}`);
    const report = reports[0];
    const event = report.originalReport;

    assert.equal(event.event_id, sent[1], context);
    assert.match(
        report.message,
        /^report_demo\.cpp\(\d+\) report-demo: the update failed \(demonstration event\)$/,
        context,
    );
    assert.equal(event.culprit, report.message.split(' ')[0], context);
    // The testkit reads a missing level as "error": look at what was sent.
    assert.equal(event.level, 'error', context);
    assert.equal(report.release, run.release, context);
    assert.equal('release' in event, run.release !== undefined, `release member, ${context}`);
    assert.equal(event.platform, 'native', context);

    const crumbs = event.breadcrumbs.values;
    assert.equal(crumbs.length, expectedBreadcrumbs.length, context);
    let previous = before;
    crumbs.forEach((crumb, i) => {
        const want = expectedBreadcrumbs[i];
        assert.equal(crumb.level, want.level, context);
        assert.equal(crumb.category, want.category, context);
        assert.ok(crumb.message.endsWith(`] ${want.text}`), `${crumb.message}, ${context}`);
        assert.equal(typeof crumb.timestamp, 'number', context);
        assert.ok(crumb.timestamp >= previous, `breadcrumbs in time order, ${context}`);
        previous = crumb.timestamp;
    });
    assert.ok(event.timestamp >= previous && event.timestamp <= after, `event time, ${context}`);
    console.log(`ok - ${run.name}: event ${event.event_id} parsed as sent`);
}

async function main() {
    const demo = process.argv[2];
    if (!demo) {
        console.error('usage: node sentry_testkit_peer.js REPORT_DEMO');
        process.exit(2);
    }
    const { testkit, localServer } = createTestkit();
    await localServer.start(`http://${key}@127.0.0.1/${project}`);
    const port = new URL(localServer.getDsn()).port;
    const storeUrl = `http://127.0.0.1:${port}/api/${project}/store/`;
    const runs = [
        { name: 'store endpoint', args: ['--release', 'peer-test@1.0'], release: 'peer-test@1.0' },
        {
            name: 'envelope endpoint',
            args: ['--envelope', '--release', 'peer-test@1.0'],
            release: 'peer-test@1.0',
        },
        { name: 'store endpoint, no release', args: ['--release', ''], release: undefined },
        {
            name: 'envelope endpoint, no release',
            args: ['--envelope', '--release', ''],
            release: undefined,
        },
    ];
    try {
        for (const run of runs)
            await check(testkit, demo, storeUrl, run);
    } finally {
        await localServer.stop();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});

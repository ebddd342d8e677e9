// The page's texts from figures and figures from texts (app/page/format.js), imported straight into node:
// the module touches no document, so no browser is needed.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const FORMAT = pathToFileURL(path.resolve(__dirname, '../../app/page/format.js')).href;

// function name -> [arguments, result] rows
const CASES = {
  fmtPrice: [
    [[1], '1.00'],
    [[0.5], '0.5000'],
    [[0], '0.0000'],
    [[12.5], '12.50'],
    [[0.12345], '0.1235'],
    [[0.9999], '0.9999'],
    [[1234.5], '1234.50'],
  ],
  // [price, ticks per row]: the step's decimals; one tick as fmtPrice.
  fmtGroupedPrice: [
    [[12.35, 1], '12.35'],
    [[0.5, 1], '0.5000'],
    [[12.35, 2], '12.35'],
    [[12.35, 5], '12.35'],
    [[12.3, 10], '12.30'],
    [[12, 25], '12.00'],
    [[12.25, 25], '12.25'],
    [[12.5, 50], '12.50'],
    [[12, 100], '12.00'],
    [[1, 100], '1.00'],
    [[10.005, 1], '10.005'],
    [[100.995, 1], '100.995'],
    [[10.005, 2], '10.005'],
    [[0.0002, 2], '0.0002'],
    [[0.0025, 25], '0.0025'],
    [[0.012, 10], '0.012'],
    [[0.005, 50], '0.005'],
    [[0.87, 100], '0.87'],
    [[12.3, undefined], '12.30'],
    [[0.3, 0], '0.3000'],
    [[12.3, 2.5], '12.30'],
  ],
  fmtVolume: [
    [[2345678], '2.3M'],
    [[1000000], '1.0M'],
    [[999999], '1000K'],
    [[1500], '2K'],
    [[1000], '1K'],
    [[999], '999'],
    [[0], '0'],
  ],
  fmtShares: [
    [[2400], '2,400'],
    [[999], '999'],
    [[1234567], '1,234,567'],
  ],
  signed: [
    [[1.43, 2], '+1.43'],
    [[-3.2, 1], '-3.2'],
    [[0, 1], '+0.0'],
  ],
  isCount: [
    [[3], true],
    [[0], true],
    [[NaN], false],
    [[Infinity], false],
    [['3'], false],
    [[null], false],
  ],
  bandDistance: [
    [[12.5, 12], 417],
    [[11, 12], -833],
    [[12, null], null],
    [[0, 12], null],
  ],
  fmtDistance: [
    [[417], '(+4.17%)'],
    [[-833], '(-8.33%)'],
    [[0], '(+0.00%)'],
  ],
  moreVenuesText: [[[{ venues: 84, size: 1200 }], '+84 more']],
  companyText: [
    [[{ long_name: 'American Battery', industry: 'Materials', category: 'Metals' }], 'American Battery | Materials / Metals'],
    [[{ long_name: 'American Battery' }], 'American Battery'],
    [[{ industry: 'Materials' }], ' | Materials / '],
  ],
  parseLargePrintSize: [
    [[''], null],
    [['  '], null],
    [['2,400'], 2400],
    [['10 000'], 10000],
    [["1'000_000"], 1000000],
    [['1'], 1],
    [['0'], undefined],
    [['12.5'], undefined],
    [['-5'], undefined],
    [['2k'], undefined],
    [['9007199254740993'], undefined],
  ],
};

test('format: each function gives the text or figure of its table, without a document', async () => {
  assert.equal(typeof document, 'undefined');
  const format = await import(FORMAT);
  assert.deepEqual(Object.keys(format).sort(), Object.keys(CASES).sort(), 'every export has its table');
  for (const [name, rows] of Object.entries(CASES)) {
    for (const [args, want] of rows) {
      assert.equal(format[name](...args), want, `${name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
    }
  }
});

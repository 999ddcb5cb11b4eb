import { describe, expect, test } from 'vitest';
import { makeFormat } from '../../core/format.js';
import { resultCard, savedResult, scanFacts, typedCode } from './scanner.js';

const format = makeFormat({ currency: 'INR', timezone: 'Asia/Kolkata' }, { date_format: 'DD/MM/YYYY' });

describe('the scanner test screen', () => {
  test.each([
    ['no scan yet', null, { tone: 'waiting', title: 'Waiting for a scan…', text: 'Scan a barcode now.' }],
    ['no product', { code: '123', product: null }, { tone: 'missing', code: '123' }],
    ['a product with a price', { code: 'A1', product: { name: 'Tea', selling_price: '1250.50' } }, { tone: 'found', code: 'A1', text: 'Tea, ₹1,250.50' }],
    ['a price of zero still shows', { code: 'A2', product: { name: 'Free bag', selling_price: '0.00' } }, { tone: 'found', text: 'Free bag, ₹0.00' }],
    ['no price: the name alone', { code: 'A3', product: { name: 'Loose', selling_price: null } }, { tone: 'found', text: 'Loose' }],
  ])('card: %s', (_, result, card) => {
    expect(resultCard(result, format)).toMatchObject(card);
  });

  test.each([
    ['before the first scan', { code: '', at: null, speed: 0, suffix: '' }, { detected: false, scanner: 'Not detected yet', last: 'None yet', ends: 'Not known yet' }],
    // 15:37:05 UTC is 09:07 PM in India.
    ['after an Enter scan', { code: '1', at: Date.UTC(2026, 0, 2, 15, 37, 5), speed: 9, suffix: 'Enter' }, { detected: true, scanner: 'Detected', last: '09:07 PM', ends: 'Enter' }],
    ['a Tab scanner', { code: '1', at: Date.UTC(2026, 0, 2, 3, 0), speed: 9, suffix: 'Tab' }, { last: '08:30 AM', ends: 'Tab' }],
    ['a scanner that sends nothing', { code: '1', at: Date.UTC(2026, 0, 2, 3, 0), speed: 9, suffix: 'none' }, { ends: 'Nothing' }],
  ])('facts: %s', (_, scan, facts) => {
    expect(scanFacts(scan, format)).toMatchObject(facts);
  });

  test('typed codes are trimmed, blank is none; a saved product becomes the result with its barcode', () => {
    expect([typedCode('  8901 '), typedCode(' \t '), typedCode(null)]).toEqual(['8901', null, null]);
    const product = { name: 'Jam', barcode: null };
    expect(savedResult(product)).toEqual({ code: '', product });
    expect(savedResult({ ...product, barcode: '77' }).code).toBe('77');
  });
});

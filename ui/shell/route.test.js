import { describe, expect, test } from 'vitest';
import { parseRoute } from './route.js';

describe('parseRoute', () => {
  test.each([
    ['', { name: 'home', id: '', query: {} }],
    ['#', { name: 'home', id: '', query: {} }],
    ['#/', { name: 'home', id: '', query: {} }],
    ['#bills', { name: 'bills', id: '', query: {} }],
    ['#/bills/abc/def?x=1&x=2', { name: 'bills', id: 'abc', query: { x: '2' } }],
    ['#/bills?payment=due', { name: 'bills', id: '', query: { payment: 'due' } }],
    ['#/products?q=r%C3%A9d+rice&new=1?ignored=yes', { name: 'products', id: '', query: { q: 'réd rice', new: '1' } }],
    ['#/bills/a%20b', { name: 'bills', id: 'a%20b', query: {} }],
    ['#//x', { name: 'home', id: 'x', query: {} }],
  ])('%j', (fragment, expected) => {
    expect(parseRoute(fragment)).toEqual(expected);
  });
});

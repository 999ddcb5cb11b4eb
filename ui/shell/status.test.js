import { describe, expect, test } from 'vitest';
import { makeFormat } from '../core/format.js';
import { statusTexts } from './status.js';

const { time } = makeFormat({ timezone: 'Asia/Kolkata' }, {});
const synced = '2025-04-01T05:00:00Z'; // 10:30 AM in Kolkata

describe('statusTexts', () => {
  test.each([
    ['online, synced, nothing waiting', { online: true, lastSync: synced, pendingCount: 0, failed: 0 },
      { title: 'Online', line: 'All saved, 10:30 AM', tone: 'muted' }, { text: 'Online', tone: 'good' }],
    ['online, synced, one waiting', { online: true, lastSync: synced, pendingCount: 1, failed: 0 },
      { title: 'Online', line: '', tone: 'muted' }, { text: 'Online', tone: 'good' }],
    ['online, never synced', { online: true, lastSync: null, pendingCount: 0, failed: 0 },
      { title: 'Online', line: '', tone: 'muted' }, { text: 'Online', tone: 'good' }],
    ['offline after a sync', { online: false, lastSync: synced, pendingCount: 0, failed: 0 },
      { title: 'Offline', line: '', tone: 'muted' }, { text: 'Offline', tone: 'muted' }],
    ['one failed entry', { online: true, lastSync: synced, pendingCount: 0, failed: 1 },
      { title: 'Online', line: 'Please check 1 record', tone: 'bad' }, { text: 'Please check 1 record', tone: 'bad' }],
    ['three failed, offline', { online: false, lastSync: null, pendingCount: 2, failed: 3 },
      { title: 'Offline', line: 'Please check 3 records', tone: 'bad' }, { text: 'Please check 3 records', tone: 'bad' }],
  ])('%s', (_, state, box, tag) => {
    expect(statusTexts(state, time)).toEqual({ box, tag });
  });
});

import { describe, expect, test } from 'vitest';
import { binaryInvoke, hostBinaryExists, tempProgramData } from '../tests/helpers/binaryHost';
import { askDataFileBusy, dataFileBusy, dataFileWaitMs } from './dataFileWait';

describe('the wait for a data file another program holds', () => {
  test.each([
    [{ waiting: true, waited_ms: 2000 }, 2000, true],
    [{ waiting: true, waited_ms: 12_345 }, 12_345, true],
    [{ waiting: true, waited_ms: 1999 }, 1999, false],
    [{ waiting: true, waited_ms: 0 }, 0, false],
    [{ waiting: false, waited_ms: 0 }, null, false],
    [{ waiting: false, waited_ms: 5000 }, null, false],
    [{ waiting: 'true', waited_ms: 5000 }, null, false],
    [{ waiting: true, waited_ms: '5000' }, null, false],
    [{ waiting: true, waited_ms: -1 }, null, false],
    [{ waiting: true }, null, false],
    [null, null, false],
    ['{"waiting":true,"waited_ms":5000}', null, false],
  ])('%j: waited %s, busy %s', (answer, waited, busy) => {
    expect(dataFileWaitMs(answer)).toBe(waited);
    expect(dataFileBusy(answer)).toBe(busy);
  });

  test.skipIf(!hostBinaryExists)('the real host answers at once that nothing waits', async () => {
    const folder = tempProgramData();
    try {
      const invoke = binaryInvoke(folder.programData);
      expect(await invoke('get_data_file_wait', {})).toEqual({ waiting: false, waited_ms: 0 });
      expect(await askDataFileBusy(invoke)).toBe(false);
    } finally {
      folder.remove();
    }
  }, 30_000); // two starts of the host program, slow on a loaded machine

  test('outside the desktop host nothing is asked', async () => {
    expect(await askDataFileBusy(null)).toBe(false);
  });
});

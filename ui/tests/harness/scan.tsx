// A page that holds only the camera scan dialog, for the browser tests of the
// camera and the decoder. Query: device=<camera id passed to the dialog>,
// selected=<camera id chosen in the settings>, delay=<ms the camera takes to
// open>. It records what the dialog reports and every stream it got.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { appStore } from '../../core';
import { CameraScanDialog } from '../../shared/CameraScanDialog';
import '../../shared/theme.css';

interface Probe {
  scans: string[];
  streams: MediaStream[];
}

const probe: Probe = { scans: [], streams: [] };
(window as unknown as { probe: Probe }).probe = probe;

const params = new URLSearchParams(window.location.search);
const selected = params.get('selected');
if (selected !== null) appStore.setState({ settings: { ...appStore.getState().settings, selectedCameraId: selected } });
const device = params.get('device') ?? undefined;
const delay = Number(params.get('delay') ?? '0');
const media = navigator.mediaDevices;
const getUserMedia = media.getUserMedia.bind(media);
media.getUserMedia = async (constraints) => {
  const stream = await getUserMedia(constraints);
  probe.streams.push(stream);
  if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
  return stream;
};

function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <div style={{ padding: 24 }}>
      <button type="button" onClick={() => setOpen(true)}>
        Abrir escáner
      </button>
      <CameraScanDialog open={open} onClose={() => setOpen(false)} onScan={(text) => probe.scans.push(text)} deviceId={device} />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Harness />);

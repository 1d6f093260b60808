// The worker that writes the desktop's documents (see documentJobs.ts).

import { serveJobs } from '../../shared/offMain';
import { documentJobs, documentReaders } from './documentJobs';

serveJobs(documentJobs, documentReaders);

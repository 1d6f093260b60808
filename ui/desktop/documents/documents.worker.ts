// The worker that writes the desktop's documents (see documentJobs.ts).

import { serveJobs } from '../../shared/offMain';
import { documentJobs } from './documentJobs';

serveJobs(documentJobs);

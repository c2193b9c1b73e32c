// The remote viewer page of the technician edition.
import { createViewerPage } from './remote/viewer-page.js';

createViewerPage().start();

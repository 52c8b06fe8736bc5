// Built-in translations of the message table (UTF-8), one array per
// language slot; each entry translates the English text of the same index.
#include "imaging/model/PxMessageTexts.h"

#include "imaging/model/PxMessages.h"

namespace {

// Italian
const char* const kIt[MsgCount] = {
    "Anteprima",  // 0
    "Originale",  // 1
    "Risultato",  // 2
    "OK",  // 3
    "Annulla",  // 4
    "Blocca anteprima",  // 5
    "Copia risultato su originale",  // 6
    "Contrasto",  // 7
    "Luminosità",  // 8
    "Tonalità",  // 9
    "Saturazione",  // 10
    "Valore",  // 11
    "Colore base",  // 12
    "Nuovo colore",  // 13
    "Luminanza",  // 14
    "Rosso",  // 15
    "Verde",  // 16
    "Blu",  // 17
    "Valori del filtro",  // 18
    "Predefiniti",  // 19
    "Divisore",  // 20
    "Carica",  // 21
    "Salva",  // 22
    "Equalizzazione",  // 23
    "Soglia",  // 24
    "Equalizza",  // 25
    "Istogramma",  // 26
    "Grigio",  // 27
    "Luce",  // 28
    "Sinistra",  // 29
    "Alto",  // 30
    "Larghezza",  // 31
    "Altezza",  // 32
    "Colore",  // 33
    "Quantità immagine originale",  // 34
    "Lente",  // 35
    "Rifrazione",  // 36
    "Anteprima parametri",  // 37
    "Qualità",  // 38
    "Metodo DCT",  // 39
    "Fattore di smussatura",  // 40
    "Scala di grigi",  // 41
    "Huffman ottimale",  // 42
    "Dimensione originale",  // 43
    "Dimensione compressa",  // 44
    "Avanzate",  // 45
    "Progressivo",  // 46
    "Compressione",  // 47
    "Indice immagine",  // 48
    "Fotometrica",  // 49
    "Informazioni documento acquisito",  // 50
    "Nome",  // 51
    "Descrizione",  // 52
    "Nome pagina",  // 53
    "Numero pagina",  // 54
    "di",  // 55
    "Posizione orizz. (pollici)",  // 56
    "Posizione vert. (pollici)",  // 57
    "Colori",  // 58
    "Trasparente",  // 59
    "Colore trasparente",  // 60
    "Interlacciato",  // 61
    "Sfondo",  // 62
    "Posizione orizz.",  // 63
    "Posizione vert.",  // 64
    "Tempo di ritardo",  // 65
    "Filtro",  // 66
    "Onda",  // 67
    "Ampiezza",  // 68
    "Lunghezza d'onda",  // 69
    "Fase",  // 70
    "Riflettente",  // 71
    "Filtro utente",  // 72
    "Filtri morfologici",  // 73
    "Dimensione finestra",  // 74
    "Massimo",  // 75
    "Minimo",  // 76
    "Apertura",  // 77
    "Chiusura",  // 78
    "Ruota",  // 79
    "Capovolgi",  // 80
    "Orizzontale",  // 81
    "Verticale",  // 82
    "Immagine nel dominio della frequenza",  // 83
    "Seleziona la regione da pulire",  // 84
    "Cancella",  // 85
    "Ripristina",  // 86
    "Anima",  // 87
    "Carica filtro",  // 88
    "Salva filtro",  // 89
    "Mappa a rilievo",  // 90
    "Stampa",  // 91
    "Margini",  // 92
    "pollici",  // 93
    "Destra",  // 94
    "Basso",  // 95
    "Posizione",  // 96
    "Dimensione",  // 97
    "Effettiva",  // 98
    "Adatta alla pagina",  // 99
    "Estendi alla pagina",  // 100
    "Dimensione specificata",  // 101
    "Correzione gamma",  // 102
    "Valore",  // 103
    "Impostazione stampante",  // 104
    "Margine sinistro",  // 105
    "Margine superiore",  // 106
    "Margine destro",  // 107
    "Margine inferiore",  // 108
    "Posizione/dimensione",  // 109
    "In alto a sinistra",  // 110
    "In alto al centro",  // 111
    "In alto a destra",  // 112
    "Al centro a sinistra",  // 113
    "Centro",  // 114
    "Al centro a destra",  // 115
    "In basso a sinistra",  // 116
    "In basso al centro",  // 117
    "In basso a destra",  // 118
    "Chiudi",  // 119
    "Applica",  // 120
    "Unità di misura",  // 121
    "Unità",  // 122
    "Rapporto",  // 123
    "Tutti i formati grafici",  // 124
    "Video per Windows",  // 125
    "File",  // 126
    "Mem",  // 127
    "Aggiorna automaticamente l'anteprima con le modifiche selezionate",  // 128
    "Stampa tutto",  // 129
    "Stampa selezionate",  // 130
    "File grafici comuni",  // 131
    "Tutti i file",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Nitidezza",  // 137
    "Canali",  // 138
};

// German
const char* const kDe[MsgCount] = {
    "Vorschau",  // 0
    "Original",  // 1
    "Ergebnis",  // 2
    "OK",  // 3
    "Abbrechen",  // 4
    "Vorschau sperren",  // 5
    "Ergebnis ins Original kopieren",  // 6
    "Kontrast",  // 7
    "Helligkeit",  // 8
    "Farbton",  // 9
    "Sättigung",  // 10
    "Wert",  // 11
    "Grundfarbe",  // 12
    "Neue Farbe",  // 13
    "Luminanz",  // 14
    "Rot",  // 15
    "Grün",  // 16
    "Blau",  // 17
    "Filterwerte",  // 18
    "Vorgaben",  // 19
    "Teiler",  // 20
    "Laden",  // 21
    "Speichern",  // 22
    "Ausgleich",  // 23
    "Schwellenwert",  // 24
    "Ausgleichen",  // 25
    "Histogramm",  // 26
    "Grau",  // 27
    "Licht",  // 28
    "Links",  // 29
    "Oben",  // 30
    "Breite",  // 31
    "Höhe",  // 32
    "Farbe",  // 33
    "Anteil des Originalbildes",  // 34
    "Linse",  // 35
    "Brechung",  // 36
    "Parametervorschau",  // 37
    "Qualität",  // 38
    "DCT-Methode",  // 39
    "Glättungsfaktor",  // 40
    "Graustufen",  // 41
    "Optimaler Huffman",  // 42
    "Originalgröße",  // 43
    "Komprimierte Größe",  // 44
    "Erweitert",  // 45
    "Progressiv",  // 46
    "Kompression",  // 47
    "Bildindex",  // 48
    "Photometrie",  // 49
    "Angaben zum gescannten Dokument",  // 50
    "Name",  // 51
    "Beschreibung",  // 52
    "Seitenname",  // 53
    "Seitennummer",  // 54
    "von",  // 55
    "Horiz. Position (Zoll)",  // 56
    "Vert. Position (Zoll)",  // 57
    "Farben",  // 58
    "Transparent",  // 59
    "Transparente Farbe",  // 60
    "Interlaced",  // 61
    "Hintergrund",  // 62
    "Horiz. Position",  // 63
    "Vert. Position",  // 64
    "Verzögerung",  // 65
    "Filter",  // 66
    "Welle",  // 67
    "Amplitude",  // 68
    "Wellenlänge",  // 69
    "Phase",  // 70
    "Spiegelnd",  // 71
    "Benutzerfilter",  // 72
    "Morphologische Filter",  // 73
    "Fenstergröße",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Öffnen",  // 77
    "Schließen",  // 78
    "Drehen",  // 79
    "Spiegeln",  // 80
    "Horizontal",  // 81
    "Vertikal",  // 82
    "Bild im Frequenzbereich",  // 83
    "Zu bereinigenden Bereich wählen",  // 84
    "Löschen",  // 85
    "Zurücksetzen",  // 86
    "Animieren",  // 87
    "Filter laden",  // 88
    "Filter speichern",  // 89
    "Bump-Map",  // 90
    "Drucken",  // 91
    "Ränder",  // 92
    "Zoll",  // 93
    "Rechts",  // 94
    "Unten",  // 95
    "Position",  // 96
    "Größe",  // 97
    "Tatsächlich",  // 98
    "An Seite anpassen",  // 99
    "Auf Seite strecken",  // 100
    "Angegebene Größe",  // 101
    "Gammakorrektur",  // 102
    "Wert",  // 103
    "Druckereinrichtung",  // 104
    "Linker Rand",  // 105
    "Oberer Rand",  // 106
    "Rechter Rand",  // 107
    "Unterer Rand",  // 108
    "Lage/Größe",  // 109
    "Oben links",  // 110
    "Oben mittig",  // 111
    "Oben rechts",  // 112
    "Mitte links",  // 113
    "Mitte",  // 114
    "Mitte rechts",  // 115
    "Unten links",  // 116
    "Unten mittig",  // 117
    "Unten rechts",  // 118
    "Schließen",  // 119
    "Übernehmen",  // 120
    "Maßeinheiten",  // 121
    "Einheiten",  // 122
    "Verhältnis",  // 123
    "Alle Grafiken",  // 124
    "Video für Windows",  // 125
    "Datei",  // 126
    "Speicher",  // 127
    "Aktualisiert die Vorschau automatisch mit den gewählten Änderungen",  // 128
    "Alle drucken",  // 129
    "Auswahl drucken",  // 130
    "Gängige Grafikdateien",  // 131
    "Alle Dateien",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Schärfen",  // 137
    "Kanäle",  // 138
};

// Spanish
const char* const kEs[MsgCount] = {
    "Vista previa",  // 0
    "Original",  // 1
    "Resultado",  // 2
    "Aceptar",  // 3
    "Cancelar",  // 4
    "Bloquear vista previa",  // 5
    "Copiar resultado al original",  // 6
    "Contraste",  // 7
    "Brillo",  // 8
    "Tono",  // 9
    "Saturación",  // 10
    "Valor",  // 11
    "Color base",  // 12
    "Nuevo color",  // 13
    "Luminosidad",  // 14
    "Rojo",  // 15
    "Verde",  // 16
    "Azul",  // 17
    "Valores del filtro",  // 18
    "Predefinidos",  // 19
    "Divisor",  // 20
    "Cargar",  // 21
    "Guardar",  // 22
    "Ecualización",  // 23
    "Umbral",  // 24
    "Ecualizar",  // 25
    "Histograma",  // 26
    "Gris",  // 27
    "Luz",  // 28
    "Izquierda",  // 29
    "Arriba",  // 30
    "Ancho",  // 31
    "Alto",  // 32
    "Color",  // 33
    "Cantidad de imagen original",  // 34
    "Lente",  // 35
    "Refracción",  // 36
    "Vista previa de parámetros",  // 37
    "Calidad",  // 38
    "Método DCT",  // 39
    "Factor de suavizado",  // 40
    "Escala de grises",  // 41
    "Huffman óptimo",  // 42
    "Tamaño original",  // 43
    "Tamaño comprimido",  // 44
    "Avanzado",  // 45
    "Progresivo",  // 46
    "Compresión",  // 47
    "Índice de imagen",  // 48
    "Fotométrica",  // 49
    "Información del documento escaneado",  // 50
    "Nombre",  // 51
    "Descripción",  // 52
    "Nombre de página",  // 53
    "Número de página",  // 54
    "de",  // 55
    "Posición horiz. (pulgadas)",  // 56
    "Posición vert. (pulgadas)",  // 57
    "Colores",  // 58
    "Transparente",  // 59
    "Color transparente",  // 60
    "Entrelazado",  // 61
    "Fondo",  // 62
    "Posición horiz.",  // 63
    "Posición vert.",  // 64
    "Tiempo de retardo",  // 65
    "Filtro",  // 66
    "Onda",  // 67
    "Amplitud",  // 68
    "Longitud de onda",  // 69
    "Fase",  // 70
    "Reflectante",  // 71
    "Filtro de usuario",  // 72
    "Filtros morfológicos",  // 73
    "Tamaño de ventana",  // 74
    "Máximo",  // 75
    "Mínimo",  // 76
    "Apertura",  // 77
    "Cierre",  // 78
    "Girar",  // 79
    "Voltear",  // 80
    "Horizontal",  // 81
    "Vertical",  // 82
    "Imagen en el dominio de la frecuencia",  // 83
    "Seleccione la región a limpiar",  // 84
    "Borrar",  // 85
    "Restablecer",  // 86
    "Animar",  // 87
    "Cargar filtro",  // 88
    "Guardar filtro",  // 89
    "Mapa de relieve",  // 90
    "Imprimir",  // 91
    "Márgenes",  // 92
    "pulgadas",  // 93
    "Derecha",  // 94
    "Abajo",  // 95
    "Posición",  // 96
    "Tamaño",  // 97
    "Real",  // 98
    "Ajustar a la página",  // 99
    "Estirar a la página",  // 100
    "Tamaño especificado",  // 101
    "Corrección gamma",  // 102
    "Valor",  // 103
    "Configurar impresora",  // 104
    "Margen izquierdo",  // 105
    "Margen superior",  // 106
    "Margen derecho",  // 107
    "Margen inferior",  // 108
    "Ubicación/tamaño",  // 109
    "Arriba a la izquierda",  // 110
    "Arriba al centro",  // 111
    "Arriba a la derecha",  // 112
    "Centro a la izquierda",  // 113
    "Centro",  // 114
    "Centro a la derecha",  // 115
    "Abajo a la izquierda",  // 116
    "Abajo al centro",  // 117
    "Abajo a la derecha",  // 118
    "Cerrar",  // 119
    "Aplicar",  // 120
    "Unidades de medida",  // 121
    "Unidades",  // 122
    "Proporción",  // 123
    "Todos los gráficos",  // 124
    "Vídeo para Windows",  // 125
    "Archivo",  // 126
    "Mem",  // 127
    "Actualiza automáticamente la vista previa con los cambios seleccionados",  // 128
    "Imprimir todo",  // 129
    "Imprimir selección",  // 130
    "Archivos gráficos comunes",  // 131
    "Todos los archivos",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Enfocar",  // 137
    "Canales",  // 138
};

// French
const char* const kFr[MsgCount] = {
    "Prévisualisation",  // 0
    "Original",  // 1
    "Résultat",  // 2
    "Ok",  // 3
    "Annuler",  // 4
    "Verrouiller l'aperçu",  // 5
    "Copier le résultat vers l'original",  // 6
    "Contraste",  // 7
    "Luminosité",  // 8
    "Teinte",  // 9
    "Saturation",  // 10
    "Valeur",  // 11
    "Couleur de base",  // 12
    "Nouvelle couleur",  // 13
    "Luminance",  // 14
    "Rouge",  // 15
    "Vert",  // 16
    "Bleu",  // 17
    "Valeurs du filtre",  // 18
    "Préréglages",  // 19
    "Diviseur",  // 20
    "Charger",  // 21
    "Enregistrer",  // 22
    "Égalisation",  // 23
    "Seuil",  // 24
    "Égaliser",  // 25
    "Histogramme",  // 26
    "Gris",  // 27
    "Lumière",  // 28
    "Gauche",  // 29
    "Haut",  // 30
    "Largeur",  // 31
    "Hauteur",  // 32
    "Couleur",  // 33
    "Quantité d'image originale",  // 34
    "Lentille",  // 35
    "Réfraction",  // 36
    "Aperçu des paramètres",  // 37
    "Qualité",  // 38
    "Méthode DCT",  // 39
    "Facteur de lissage",  // 40
    "Niveaux de gris",  // 41
    "Huffman optimal",  // 42
    "Taille originale",  // 43
    "Taille compressée",  // 44
    "Avancé",  // 45
    "Progressif",  // 46
    "Compression",  // 47
    "Index de l'image",  // 48
    "Photométrie",  // 49
    "Informations sur le document numérisé",  // 50
    "Nom",  // 51
    "Description",  // 52
    "Nom de la page",  // 53
    "Numéro de page",  // 54
    "sur",  // 55
    "Position horiz. (pouces)",  // 56
    "Position vert. (pouces)",  // 57
    "Couleurs",  // 58
    "Transparent",  // 59
    "Couleur transparente",  // 60
    "Entrelacé",  // 61
    "Arrière-plan",  // 62
    "Position horiz.",  // 63
    "Position vert.",  // 64
    "Délai",  // 65
    "Filtre",  // 66
    "Onde",  // 67
    "Amplitude",  // 68
    "Longueur d'onde",  // 69
    "Phase",  // 70
    "Réfléchissant",  // 71
    "Filtre utilisateur",  // 72
    "Filtres morphologiques",  // 73
    "Taille de la fenêtre",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Ouverture",  // 77
    "Fermeture",  // 78
    "Rotation",  // 79
    "Retourner",  // 80
    "Horizontal",  // 81
    "Vertical",  // 82
    "Image dans le domaine fréquentiel",  // 83
    "Sélectionnez la zone à nettoyer",  // 84
    "Effacer",  // 85
    "Réinitialiser",  // 86
    "Animer",  // 87
    "Charger un filtre",  // 88
    "Enregistrer le filtre",  // 89
    "Carte de relief",  // 90
    "Imprimer",  // 91
    "Marges",  // 92
    "pouces",  // 93
    "Droite",  // 94
    "Bas",  // 95
    "Position",  // 96
    "Taille",  // 97
    "Réelle",  // 98
    "Ajuster à la page",  // 99
    "Étirer à la page",  // 100
    "Taille spécifiée",  // 101
    "Correction gamma",  // 102
    "Valeur",  // 103
    "Configuration de l'imprimante",  // 104
    "Marge gauche",  // 105
    "Marge supérieure",  // 106
    "Marge droite",  // 107
    "Marge inférieure",  // 108
    "Emplacement/taille",  // 109
    "En haut à gauche",  // 110
    "En haut au centre",  // 111
    "En haut à droite",  // 112
    "Au centre à gauche",  // 113
    "Centre",  // 114
    "Au centre à droite",  // 115
    "En bas à gauche",  // 116
    "En bas au centre",  // 117
    "En bas à droite",  // 118
    "Fermer",  // 119
    "Appliquer",  // 120
    "Unités de mesure",  // 121
    "Unités",  // 122
    "Rapport",  // 123
    "Tous les graphiques",  // 124
    "Vidéo pour Windows",  // 125
    "Fichier",  // 126
    "Mém",  // 127
    "Met à jour automatiquement l'aperçu avec les modifications sélectionnées",  // 128
    "Tout imprimer",  // 129
    "Imprimer la sélection",  // 130
    "Fichiers graphiques courants",  // 131
    "Tous les fichiers",  // 132
    "TSV",  // 133
    "TSL",  // 134
    "RVB",  // 135
    "FFT",  // 136
    "Netteté",  // 137
    "Canaux",  // 138
};

// Portuguese
const char* const kPt[MsgCount] = {
    "Pré-visualização",  // 0
    "Original",  // 1
    "Resultado",  // 2
    "OK",  // 3
    "Cancelar",  // 4
    "Bloquear pré-visualização",  // 5
    "Copiar resultado para o original",  // 6
    "Contraste",  // 7
    "Brilho",  // 8
    "Matiz",  // 9
    "Saturação",  // 10
    "Valor",  // 11
    "Cor base",  // 12
    "Nova cor",  // 13
    "Luminosidade",  // 14
    "Vermelho",  // 15
    "Verde",  // 16
    "Azul",  // 17
    "Valores do filtro",  // 18
    "Predefinições",  // 19
    "Divisor",  // 20
    "Carregar",  // 21
    "Salvar",  // 22
    "Equalização",  // 23
    "Limiar",  // 24
    "Equalizar",  // 25
    "Histograma",  // 26
    "Cinza",  // 27
    "Luz",  // 28
    "Esquerda",  // 29
    "Topo",  // 30
    "Largura",  // 31
    "Altura",  // 32
    "Cor",  // 33
    "Quantidade da imagem original",  // 34
    "Lente",  // 35
    "Refração",  // 36
    "Pré-visualização dos parâmetros",  // 37
    "Qualidade",  // 38
    "Método DCT",  // 39
    "Fator de suavização",  // 40
    "Tons de cinza",  // 41
    "Huffman otimizado",  // 42
    "Tamanho original",  // 43
    "Tamanho comprimido",  // 44
    "Avançado",  // 45
    "Progressivo",  // 46
    "Compressão",  // 47
    "Índice da imagem",  // 48
    "Fotométrica",  // 49
    "Informações do documento digitalizado",  // 50
    "Nome",  // 51
    "Descrição",  // 52
    "Nome da página",  // 53
    "Número da página",  // 54
    "de",  // 55
    "Posição horiz. (polegadas)",  // 56
    "Posição vert. (polegadas)",  // 57
    "Cores",  // 58
    "Transparente",  // 59
    "Cor transparente",  // 60
    "Entrelaçado",  // 61
    "Fundo",  // 62
    "Posição horiz.",  // 63
    "Posição vert.",  // 64
    "Tempo de espera",  // 65
    "Filtro",  // 66
    "Onda",  // 67
    "Amplitude",  // 68
    "Comprimento de onda",  // 69
    "Fase",  // 70
    "Reflexivo",  // 71
    "Filtro do usuário",  // 72
    "Filtros morfológicos",  // 73
    "Tamanho da janela",  // 74
    "Máximo",  // 75
    "Mínimo",  // 76
    "Abertura",  // 77
    "Fechamento",  // 78
    "Girar",  // 79
    "Inverter",  // 80
    "Horizontal",  // 81
    "Vertical",  // 82
    "Imagem no domínio da frequência",  // 83
    "Selecione a região a limpar",  // 84
    "Limpar",  // 85
    "Redefinir",  // 86
    "Animar",  // 87
    "Carregar filtro",  // 88
    "Salvar filtro",  // 89
    "Mapa de relevo",  // 90
    "Imprimir",  // 91
    "Margens",  // 92
    "polegadas",  // 93
    "Direita",  // 94
    "Inferior",  // 95
    "Posição",  // 96
    "Tamanho",  // 97
    "Real",  // 98
    "Ajustar à página",  // 99
    "Esticar à página",  // 100
    "Tamanho especificado",  // 101
    "Correção gama",  // 102
    "Valor",  // 103
    "Configurar impressora",  // 104
    "Margem esquerda",  // 105
    "Margem superior",  // 106
    "Margem direita",  // 107
    "Margem inferior",  // 108
    "Local/tamanho",  // 109
    "Superior esquerdo",  // 110
    "Superior centro",  // 111
    "Superior direito",  // 112
    "Centro esquerdo",  // 113
    "Centro",  // 114
    "Centro direito",  // 115
    "Inferior esquerdo",  // 116
    "Inferior centro",  // 117
    "Inferior direito",  // 118
    "Fechar",  // 119
    "Aplicar",  // 120
    "Unidades de medida",  // 121
    "Unidades",  // 122
    "Proporção",  // 123
    "Todos os gráficos",  // 124
    "Vídeo para Windows",  // 125
    "Arquivo",  // 126
    "Mem",  // 127
    "Atualiza automaticamente a pré-visualização com as alterações selecionadas",  // 128
    "Imprimir tudo",  // 129
    "Imprimir selecionadas",  // 130
    "Arquivos gráficos comuns",  // 131
    "Todos os arquivos",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Nitidez",  // 137
    "Canais",  // 138
};

// Greek
const char* const kEl[MsgCount] = {
    "Προεπισκόπηση",  // 0
    "Πρωτότυπο",  // 1
    "Αποτέλεσμα",  // 2
    "OK",  // 3
    "Άκυρο",  // 4
    "Κλείδωμα προεπισκόπησης",  // 5
    "Αντιγραφή αποτελέσματος στο πρωτότυπο",  // 6
    "Αντίθεση",  // 7
    "Φωτεινότητα",  // 8
    "Απόχρωση",  // 9
    "Κορεσμός",  // 10
    "Τιμή",  // 11
    "Βασικό χρώμα",  // 12
    "Νέο χρώμα",  // 13
    "Φωτεινότητα χρώματος",  // 14
    "Κόκκινο",  // 15
    "Πράσινο",  // 16
    "Μπλε",  // 17
    "Τιμές φίλτρου",  // 18
    "Προκαθορισμένα",  // 19
    "Διαιρέτης",  // 20
    "Φόρτωση",  // 21
    "Αποθήκευση",  // 22
    "Εξισορρόπηση",  // 23
    "Κατώφλι",  // 24
    "Εξισορρόπηση τιμών",  // 25
    "Ιστόγραμμα",  // 26
    "Γκρι",  // 27
    "Φως",  // 28
    "Αριστερά",  // 29
    "Πάνω",  // 30
    "Πλάτος",  // 31
    "Ύψος",  // 32
    "Χρώμα",  // 33
    "Ποσότητα αρχικής εικόνας",  // 34
    "Φακός",  // 35
    "Διάθλαση",  // 36
    "Προεπισκόπηση παραμέτρων",  // 37
    "Ποιότητα",  // 38
    "Μέθοδος DCT",  // 39
    "Συντελεστής εξομάλυνσης",  // 40
    "Κλίμακα του γκρι",  // 41
    "Βέλτιστο Huffman",  // 42
    "Αρχικό μέγεθος",  // 43
    "Συμπιεσμένο μέγεθος",  // 44
    "Για προχωρημένους",  // 45
    "Προοδευτική",  // 46
    "Συμπίεση",  // 47
    "Δείκτης εικόνας",  // 48
    "Φωτομετρία",  // 49
    "Πληροφορίες σαρωμένου εγγράφου",  // 50
    "Όνομα",  // 51
    "Περιγραφή",  // 52
    "Όνομα σελίδας",  // 53
    "Αριθμός σελίδας",  // 54
    "από",  // 55
    "Οριζ. θέση (ίντσες)",  // 56
    "Κατακ. θέση (ίντσες)",  // 57
    "Χρώματα",  // 58
    "Διαφανές",  // 59
    "Διαφανές χρώμα",  // 60
    "Πεπλεγμένο",  // 61
    "Φόντο",  // 62
    "Οριζ. θέση",  // 63
    "Κατακ. θέση",  // 64
    "Χρόνος καθυστέρησης",  // 65
    "Φίλτρο",  // 66
    "Κύμα",  // 67
    "Πλάτος κύματος",  // 68
    "Μήκος κύματος",  // 69
    "Φάση",  // 70
    "Ανακλαστικό",  // 71
    "Φίλτρο χρήστη",  // 72
    "Μορφολογικά φίλτρα",  // 73
    "Μέγεθος παραθύρου",  // 74
    "Μέγιστο",  // 75
    "Ελάχιστο",  // 76
    "Διάνοιξη",  // 77
    "Κλείσιμο",  // 78
    "Περιστροφή",  // 79
    "Αναστροφή",  // 80
    "Οριζόντια",  // 81
    "Κατακόρυφα",  // 82
    "Εικόνα στο πεδίο συχνοτήτων",  // 83
    "Επιλέξτε την περιοχή για καθαρισμό",  // 84
    "Απαλοιφή",  // 85
    "Επαναφορά",  // 86
    "Κίνηση",  // 87
    "Φόρτωση φίλτρου",  // 88
    "Αποθήκευση φίλτρου",  // 89
    "Χάρτης ανάγλυφου",  // 90
    "Εκτύπωση",  // 91
    "Περιθώρια",  // 92
    "ίντσες",  // 93
    "Δεξιά",  // 94
    "Κάτω",  // 95
    "Θέση",  // 96
    "Μέγεθος",  // 97
    "Πραγματικό",  // 98
    "Προσαρμογή στη σελίδα",  // 99
    "Επέκταση στη σελίδα",  // 100
    "Καθορισμένο μέγεθος",  // 101
    "Διόρθωση γάμμα",  // 102
    "Τιμή",  // 103
    "Ρύθμιση εκτυπωτή",  // 104
    "Αριστερό περιθώριο",  // 105
    "Πάνω περιθώριο",  // 106
    "Δεξί περιθώριο",  // 107
    "Κάτω περιθώριο",  // 108
    "Θέση/μέγεθος",  // 109
    "Πάνω αριστερά",  // 110
    "Πάνω στο κέντρο",  // 111
    "Πάνω δεξιά",  // 112
    "Κέντρο αριστερά",  // 113
    "Κέντρο",  // 114
    "Κέντρο δεξιά",  // 115
    "Κάτω αριστερά",  // 116
    "Κάτω στο κέντρο",  // 117
    "Κάτω δεξιά",  // 118
    "Κλείσιμο παραθύρου",  // 119
    "Εφαρμογή",  // 120
    "Μονάδες μέτρησης",  // 121
    "Μονάδες",  // 122
    "Αναλογία",  // 123
    "Όλα τα γραφικά",  // 124
    "Video for Windows",  // 125
    "Αρχείο",  // 126
    "Μνήμη",  // 127
    "Ενημερώνει αυτόματα την προεπισκόπηση με τις αλλαγές που επιλέξατε",  // 128
    "Εκτύπωση όλων",  // 129
    "Εκτύπωση επιλεγμένων",  // 130
    "Κοινά αρχεία γραφικών",  // 131
    "Όλα τα αρχεία",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Όξυνση",  // 137
    "Κανάλια",  // 138
};

// Russian
const char* const kRu[MsgCount] = {
    "Просмотр",  // 0
    "Оригинал",  // 1
    "Результат",  // 2
    "OK",  // 3
    "Отмена",  // 4
    "Зафиксировать просмотр",  // 5
    "Копировать результат в оригинал",  // 6
    "Контраст",  // 7
    "Яркость",  // 8
    "Тон",  // 9
    "Насыщенность",  // 10
    "Значение",  // 11
    "Основной цвет",  // 12
    "Новый цвет",  // 13
    "Светимость",  // 14
    "Красный",  // 15
    "Зелёный",  // 16
    "Синий",  // 17
    "Значения фильтра",  // 18
    "Наборы",  // 19
    "Делитель",  // 20
    "Загрузить",  // 21
    "Сохранить",  // 22
    "Выравнивание",  // 23
    "Порог",  // 24
    "Выровнять",  // 25
    "Гистограмма",  // 26
    "Серый",  // 27
    "Свет",  // 28
    "Слева",  // 29
    "Сверху",  // 30
    "Ширина",  // 31
    "Высота",  // 32
    "Цвет",  // 33
    "Доля исходного изображения",  // 34
    "Линза",  // 35
    "Преломление",  // 36
    "Просмотр параметров",  // 37
    "Качество",  // 38
    "Метод DCT",  // 39
    "Коэффициент сглаживания",  // 40
    "Оттенки серого",  // 41
    "Оптимальный Хаффман",  // 42
    "Исходный размер",  // 43
    "Сжатый размер",  // 44
    "Дополнительно",  // 45
    "Прогрессивный",  // 46
    "Сжатие",  // 47
    "Номер изображения",  // 48
    "Фотометрия",  // 49
    "Сведения о сканированном документе",  // 50
    "Имя",  // 51
    "Описание",  // 52
    "Имя страницы",  // 53
    "Номер страницы",  // 54
    "из",  // 55
    "Гориз. позиция (дюймы)",  // 56
    "Верт. позиция (дюймы)",  // 57
    "Цвета",  // 58
    "Прозрачный",  // 59
    "Прозрачный цвет",  // 60
    "Чересстрочный",  // 61
    "Фон",  // 62
    "Гориз. позиция",  // 63
    "Верт. позиция",  // 64
    "Задержка",  // 65
    "Фильтр",  // 66
    "Волна",  // 67
    "Амплитуда",  // 68
    "Длина волны",  // 69
    "Фаза",  // 70
    "Отражение",  // 71
    "Пользовательский фильтр",  // 72
    "Морфологические фильтры",  // 73
    "Размер окна",  // 74
    "Максимум",  // 75
    "Минимум",  // 76
    "Размыкание",  // 77
    "Замыкание",  // 78
    "Повернуть",  // 79
    "Отразить",  // 80
    "По горизонтали",  // 81
    "По вертикали",  // 82
    "Изображение в частотной области",  // 83
    "Выделите область для очистки",  // 84
    "Очистить",  // 85
    "Сбросить",  // 86
    "Анимация",  // 87
    "Загрузить фильтр",  // 88
    "Сохранить фильтр",  // 89
    "Карта рельефа",  // 90
    "Печать",  // 91
    "Поля",  // 92
    "дюймы",  // 93
    "Справа",  // 94
    "Снизу",  // 95
    "Положение",  // 96
    "Размер",  // 97
    "Фактический",  // 98
    "По размеру страницы",  // 99
    "Растянуть на страницу",  // 100
    "Заданный размер",  // 101
    "Гамма-коррекция",  // 102
    "Значение",  // 103
    "Настройка принтера",  // 104
    "Левое поле",  // 105
    "Верхнее поле",  // 106
    "Правое поле",  // 107
    "Нижнее поле",  // 108
    "Положение/размер",  // 109
    "Сверху слева",  // 110
    "Сверху по центру",  // 111
    "Сверху справа",  // 112
    "По центру слева",  // 113
    "По центру",  // 114
    "По центру справа",  // 115
    "Снизу слева",  // 116
    "Снизу по центру",  // 117
    "Снизу справа",  // 118
    "Закрыть",  // 119
    "Применить",  // 120
    "Единицы измерения",  // 121
    "Единицы",  // 122
    "Коэффициент",  // 123
    "Все изображения",  // 124
    "Video for Windows",  // 125
    "Файл",  // 126
    "Память",  // 127
    "Автоматически обновляет просмотр с выбранными изменениями",  // 128
    "Печатать все",  // 129
    "Печатать выбранные",  // 130
    "Распространённые графические файлы",  // 131
    "Все файлы",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Резкость",  // 137
    "Каналы",  // 138
};

// Dutch
const char* const kNl[MsgCount] = {
    "Voorbeeld",  // 0
    "Origineel",  // 1
    "Resultaat",  // 2
    "OK",  // 3
    "Annuleren",  // 4
    "Voorbeeld vergrendelen",  // 5
    "Resultaat naar origineel kopiëren",  // 6
    "Contrast",  // 7
    "Helderheid",  // 8
    "Tint",  // 9
    "Verzadiging",  // 10
    "Waarde",  // 11
    "Basiskleur",  // 12
    "Nieuwe kleur",  // 13
    "Luminantie",  // 14
    "Rood",  // 15
    "Groen",  // 16
    "Blauw",  // 17
    "Filterwaarden",  // 18
    "Voorinstellingen",  // 19
    "Deler",  // 20
    "Laden",  // 21
    "Opslaan",  // 22
    "Egalisatie",  // 23
    "Drempel",  // 24
    "Egaliseren",  // 25
    "Histogram",  // 26
    "Grijs",  // 27
    "Licht",  // 28
    "Links",  // 29
    "Boven",  // 30
    "Breedte",  // 31
    "Hoogte",  // 32
    "Kleur",  // 33
    "Hoeveelheid origineel beeld",  // 34
    "Lens",  // 35
    "Breking",  // 36
    "Parametervoorbeeld",  // 37
    "Kwaliteit",  // 38
    "DCT-methode",  // 39
    "Afvlakfactor",  // 40
    "Grijswaarden",  // 41
    "Optimale Huffman",  // 42
    "Oorspronkelijke grootte",  // 43
    "Gecomprimeerde grootte",  // 44
    "Geavanceerd",  // 45
    "Progressief",  // 46
    "Compressie",  // 47
    "Afbeeldingsindex",  // 48
    "Fotometrisch",  // 49
    "Gegevens gescand document",  // 50
    "Naam",  // 51
    "Beschrijving",  // 52
    "Paginanaam",  // 53
    "Paginanummer",  // 54
    "van",  // 55
    "Horiz. positie (inch)",  // 56
    "Vert. positie (inch)",  // 57
    "Kleuren",  // 58
    "Transparant",  // 59
    "Transparante kleur",  // 60
    "Interlaced",  // 61
    "Achtergrond",  // 62
    "Horiz. positie",  // 63
    "Vert. positie",  // 64
    "Vertragingstijd",  // 65
    "Filter",  // 66
    "Golf",  // 67
    "Amplitude",  // 68
    "Golflengte",  // 69
    "Fase",  // 70
    "Reflecterend",  // 71
    "Gebruikersfilter",  // 72
    "Morfologische filters",  // 73
    "Venstergrootte",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Opening",  // 77
    "Sluiting",  // 78
    "Draaien",  // 79
    "Spiegelen",  // 80
    "Horizontaal",  // 81
    "Verticaal",  // 82
    "Beeld in het frequentiedomein",  // 83
    "Selecteer het gebied om op te schonen",  // 84
    "Wissen",  // 85
    "Herstellen",  // 86
    "Animeren",  // 87
    "Filter laden",  // 88
    "Filter opslaan",  // 89
    "Reliëfkaart",  // 90
    "Afdrukken",  // 91
    "Marges",  // 92
    "inch",  // 93
    "Rechts",  // 94
    "Onder",  // 95
    "Positie",  // 96
    "Grootte",  // 97
    "Werkelijk",  // 98
    "Aanpassen aan pagina",  // 99
    "Uitrekken tot pagina",  // 100
    "Opgegeven grootte",  // 101
    "Gammacorrectie",  // 102
    "Waarde",  // 103
    "Printerinstelling",  // 104
    "Linkermarge",  // 105
    "Bovenmarge",  // 106
    "Rechtermarge",  // 107
    "Ondermarge",  // 108
    "Plaats/grootte",  // 109
    "Linksboven",  // 110
    "Midden boven",  // 111
    "Rechtsboven",  // 112
    "Midden links",  // 113
    "Midden",  // 114
    "Midden rechts",  // 115
    "Linksonder",  // 116
    "Midden onder",  // 117
    "Rechtsonder",  // 118
    "Sluiten",  // 119
    "Toepassen",  // 120
    "Maateenheden",  // 121
    "Eenheden",  // 122
    "Verhouding",  // 123
    "Alle afbeeldingen",  // 124
    "Video voor Windows",  // 125
    "Bestand",  // 126
    "Geh",  // 127
    "Werkt het voorbeeld automatisch bij met de gekozen wijzigingen",  // 128
    "Alles afdrukken",  // 129
    "Selectie afdrukken",  // 130
    "Gangbare afbeeldingsbestanden",  // 131
    "Alle bestanden",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Verscherpen",  // 137
    "Kanalen",  // 138
};

// Swedish
const char* const kSv[MsgCount] = {
    "Förhandsgranskning",  // 0
    "Original",  // 1
    "Resultat",  // 2
    "OK",  // 3
    "Avbryt",  // 4
    "Lås förhandsgranskning",  // 5
    "Kopiera resultat till original",  // 6
    "Kontrast",  // 7
    "Ljusstyrka",  // 8
    "Nyans",  // 9
    "Mättnad",  // 10
    "Värde",  // 11
    "Grundfärg",  // 12
    "Ny färg",  // 13
    "Luminans",  // 14
    "Röd",  // 15
    "Grön",  // 16
    "Blå",  // 17
    "Filtervärden",  // 18
    "Förinställningar",  // 19
    "Divisor",  // 20
    "Läs in",  // 21
    "Spara",  // 22
    "Utjämning",  // 23
    "Tröskel",  // 24
    "Utjämna",  // 25
    "Histogram",  // 26
    "Grå",  // 27
    "Ljus",  // 28
    "Vänster",  // 29
    "Överkant",  // 30
    "Bredd",  // 31
    "Höjd",  // 32
    "Färg",  // 33
    "Andel originalbild",  // 34
    "Lins",  // 35
    "Brytning",  // 36
    "Förhandsgranskning av parametrar",  // 37
    "Kvalitet",  // 38
    "DCT-metod",  // 39
    "Utjämningsfaktor",  // 40
    "Gråskala",  // 41
    "Optimal Huffman",  // 42
    "Originalstorlek",  // 43
    "Komprimerad storlek",  // 44
    "Avancerat",  // 45
    "Progressiv",  // 46
    "Komprimering",  // 47
    "Bildindex",  // 48
    "Fotometrisk",  // 49
    "Information om skannat dokument",  // 50
    "Namn",  // 51
    "Beskrivning",  // 52
    "Sidnamn",  // 53
    "Sidnummer",  // 54
    "av",  // 55
    "Horis. position (tum)",  // 56
    "Vert. position (tum)",  // 57
    "Färger",  // 58
    "Genomskinlig",  // 59
    "Genomskinlig färg",  // 60
    "Sammanflätad",  // 61
    "Bakgrund",  // 62
    "Horis. position",  // 63
    "Vert. position",  // 64
    "Fördröjning",  // 65
    "Filter",  // 66
    "Våg",  // 67
    "Amplitud",  // 68
    "Våglängd",  // 69
    "Fas",  // 70
    "Reflekterande",  // 71
    "Användarfilter",  // 72
    "Morfologiska filter",  // 73
    "Fönsterstorlek",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Öppning",  // 77
    "Stängning",  // 78
    "Rotera",  // 79
    "Vänd",  // 80
    "Vågrät",  // 81
    "Lodrät",  // 82
    "Bild i frekvensdomänen",  // 83
    "Markera området som ska rensas",  // 84
    "Rensa",  // 85
    "Återställ",  // 86
    "Animera",  // 87
    "Läs in filter",  // 88
    "Spara filter",  // 89
    "Reliefkarta",  // 90
    "Skriv ut",  // 91
    "Marginaler",  // 92
    "tum",  // 93
    "Höger",  // 94
    "Nederkant",  // 95
    "Position",  // 96
    "Storlek",  // 97
    "Verklig",  // 98
    "Anpassa till sidan",  // 99
    "Sträck ut till sidan",  // 100
    "Angiven storlek",  // 101
    "Gammakorrigering",  // 102
    "Värde",  // 103
    "Skrivarinställningar",  // 104
    "Vänstermarginal",  // 105
    "Övre marginal",  // 106
    "Högermarginal",  // 107
    "Nedre marginal",  // 108
    "Placering/storlek",  // 109
    "Överst till vänster",  // 110
    "Överst i mitten",  // 111
    "Överst till höger",  // 112
    "Mitten till vänster",  // 113
    "Mitten",  // 114
    "Mitten till höger",  // 115
    "Nederst till vänster",  // 116
    "Nederst i mitten",  // 117
    "Nederst till höger",  // 118
    "Stäng",  // 119
    "Verkställ",  // 120
    "Måttenheter",  // 121
    "Enheter",  // 122
    "Förhållande",  // 123
    "All grafik",  // 124
    "Video för Windows",  // 125
    "Fil",  // 126
    "Minne",  // 127
    "Uppdaterar förhandsgranskningen automatiskt med de ändringar du valt",  // 128
    "Skriv ut alla",  // 129
    "Skriv ut markerade",  // 130
    "Vanliga grafikfiler",  // 131
    "Alla filer",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Skärpa",  // 137
    "Kanaler",  // 138
};

// Polish
const char* const kPl[MsgCount] = {
    "Podgląd",  // 0
    "Oryginał",  // 1
    "Wynik",  // 2
    "OK",  // 3
    "Anuluj",  // 4
    "Zablokuj podgląd",  // 5
    "Kopiuj wynik do oryginału",  // 6
    "Kontrast",  // 7
    "Jasność",  // 8
    "Barwa",  // 9
    "Nasycenie",  // 10
    "Wartość",  // 11
    "Kolor bazowy",  // 12
    "Nowy kolor",  // 13
    "Luminancja",  // 14
    "Czerwony",  // 15
    "Zielony",  // 16
    "Niebieski",  // 17
    "Wartości filtra",  // 18
    "Ustawienia wstępne",  // 19
    "Dzielnik",  // 20
    "Wczytaj",  // 21
    "Zapisz",  // 22
    "Wyrównanie",  // 23
    "Próg",  // 24
    "Wyrównaj",  // 25
    "Histogram",  // 26
    "Szary",  // 27
    "Światło",  // 28
    "Lewo",  // 29
    "Góra",  // 30
    "Szerokość",  // 31
    "Wysokość",  // 32
    "Kolor",  // 33
    "Udział obrazu oryginalnego",  // 34
    "Soczewka",  // 35
    "Załamanie",  // 36
    "Podgląd parametrów",  // 37
    "Jakość",  // 38
    "Metoda DCT",  // 39
    "Współczynnik wygładzania",  // 40
    "Skala szarości",  // 41
    "Optymalny Huffman",  // 42
    "Rozmiar oryginalny",  // 43
    "Rozmiar po kompresji",  // 44
    "Zaawansowane",  // 45
    "Progresywny",  // 46
    "Kompresja",  // 47
    "Indeks obrazu",  // 48
    "Fotometria",  // 49
    "Informacje o zeskanowanym dokumencie",  // 50
    "Nazwa",  // 51
    "Opis",  // 52
    "Nazwa strony",  // 53
    "Numer strony",  // 54
    "z",  // 55
    "Pozycja poz. (cale)",  // 56
    "Pozycja pion. (cale)",  // 57
    "Kolory",  // 58
    "Przezroczysty",  // 59
    "Kolor przezroczysty",  // 60
    "Z przeplotem",  // 61
    "Tło",  // 62
    "Pozycja poz.",  // 63
    "Pozycja pion.",  // 64
    "Opóźnienie",  // 65
    "Filtr",  // 66
    "Fala",  // 67
    "Amplituda",  // 68
    "Długość fali",  // 69
    "Faza",  // 70
    "Odbijający",  // 71
    "Filtr użytkownika",  // 72
    "Filtry morfologiczne",  // 73
    "Rozmiar okna",  // 74
    "Maksimum",  // 75
    "Minimum",  // 76
    "Otwarcie",  // 77
    "Zamknięcie",  // 78
    "Obróć",  // 79
    "Odwróć",  // 80
    "Poziomo",  // 81
    "Pionowo",  // 82
    "Obraz w dziedzinie częstotliwości",  // 83
    "Zaznacz obszar do oczyszczenia",  // 84
    "Wyczyść",  // 85
    "Resetuj",  // 86
    "Animuj",  // 87
    "Wczytaj filtr",  // 88
    "Zapisz filtr",  // 89
    "Mapa wypukłości",  // 90
    "Drukuj",  // 91
    "Marginesy",  // 92
    "cale",  // 93
    "Prawo",  // 94
    "Dół",  // 95
    "Położenie",  // 96
    "Rozmiar",  // 97
    "Rzeczywisty",  // 98
    "Dopasuj do strony",  // 99
    "Rozciągnij na stronę",  // 100
    "Określony rozmiar",  // 101
    "Korekcja gamma",  // 102
    "Wartość",  // 103
    "Ustawienia drukarki",  // 104
    "Lewy margines",  // 105
    "Górny margines",  // 106
    "Prawy margines",  // 107
    "Dolny margines",  // 108
    "Położenie/rozmiar",  // 109
    "U góry z lewej",  // 110
    "U góry pośrodku",  // 111
    "U góry z prawej",  // 112
    "Pośrodku z lewej",  // 113
    "Środek",  // 114
    "Pośrodku z prawej",  // 115
    "U dołu z lewej",  // 116
    "U dołu pośrodku",  // 117
    "U dołu z prawej",  // 118
    "Zamknij",  // 119
    "Zastosuj",  // 120
    "Jednostki miary",  // 121
    "Jednostki",  // 122
    nullptr,  // 123
    "Wszystkie grafiki",  // 124
    "Video for Windows",  // 125
    "Plik",  // 126
    "Pamięć",  // 127
    "Automatycznie aktualizuje podgląd o wybrane zmiany",  // 128
    "Drukuj wszystko",  // 129
    "Drukuj zaznaczone",  // 130
    "Popularne pliki graficzne",  // 131
    "Wszystkie pliki",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Wyostrz",  // 137
    "Kanały",  // 138
};

// Japanese
const char* const kJa[MsgCount] = {
    "プレビュー",  // 0
    "元画像",  // 1
    "結果",  // 2
    "OK",  // 3
    "キャンセル",  // 4
    "プレビューを固定",  // 5
    "結果を元画像にコピー",  // 6
    "コントラスト",  // 7
    "明るさ",  // 8
    "色相",  // 9
    "彩度",  // 10
    "値",  // 11
    "基本色",  // 12
    "新しい色",  // 13
    "輝度",  // 14
    "赤",  // 15
    "緑",  // 16
    "青",  // 17
    "フィルタ値",  // 18
    "プリセット",  // 19
    "除数",  // 20
    "読み込み",  // 21
    "保存",  // 22
    "均等化",  // 23
    "しきい値",  // 24
    "均等化する",  // 25
    "ヒストグラム",  // 26
    "グレー",  // 27
    "光",  // 28
    "左",  // 29
    "上",  // 30
    "幅",  // 31
    "高さ",  // 32
    "色",  // 33
    "元画像の割合",  // 34
    "レンズ",  // 35
    "屈折",  // 36
    "パラメータのプレビュー",  // 37
    "品質",  // 38
    "DCT方式",  // 39
    "平滑化係数",  // 40
    "グレースケール",  // 41
    "最適ハフマン",  // 42
    "元のサイズ",  // 43
    "圧縮後のサイズ",  // 44
    "詳細設定",  // 45
    "プログレッシブ",  // 46
    "圧縮",  // 47
    "画像番号",  // 48
    "測光",  // 49
    "スキャン文書の情報",  // 50
    "名前",  // 51
    "説明",  // 52
    "ページ名",  // 53
    "ページ番号",  // 54
    "/",  // 55
    "水平位置 (インチ)",  // 56
    "垂直位置 (インチ)",  // 57
    "色数",  // 58
    "透明",  // 59
    "透明色",  // 60
    "インターレース",  // 61
    "背景",  // 62
    "水平位置",  // 63
    "垂直位置",  // 64
    "遅延時間",  // 65
    "フィルタ",  // 66
    "波",  // 67
    "振幅",  // 68
    "波長",  // 69
    "位相",  // 70
    "反射",  // 71
    "ユーザーフィルタ",  // 72
    "モルフォロジーフィルタ",  // 73
    "ウィンドウサイズ",  // 74
    "最大",  // 75
    "最小",  // 76
    "オープニング",  // 77
    "クロージング",  // 78
    "回転",  // 79
    "反転",  // 80
    "水平",  // 81
    "垂直",  // 82
    "周波数領域の画像",  // 83
    "消去する領域を選択してください",  // 84
    "クリア",  // 85
    "リセット",  // 86
    "アニメーション",  // 87
    "フィルタを読み込む",  // 88
    "フィルタを保存",  // 89
    "バンプマップ",  // 90
    "印刷",  // 91
    "余白",  // 92
    "インチ",  // 93
    "右",  // 94
    "下",  // 95
    "位置",  // 96
    "サイズ",  // 97
    "実寸",  // 98
    "ページに合わせる",  // 99
    "ページいっぱいに拡大",  // 100
    "指定サイズ",  // 101
    "ガンマ補正",  // 102
    "値",  // 103
    "プリンタの設定",  // 104
    "左余白",  // 105
    "上余白",  // 106
    "右余白",  // 107
    "下余白",  // 108
    "位置/サイズ",  // 109
    "左上",  // 110
    "中央上",  // 111
    "右上",  // 112
    "左中央",  // 113
    "中央",  // 114
    "右中央",  // 115
    "左下",  // 116
    "中央下",  // 117
    "右下",  // 118
    "閉じる",  // 119
    "適用",  // 120
    "測定単位",  // 121
    "単位",  // 122
    "比率",  // 123
    "すべての画像",  // 124
    "Video for Windows",  // 125
    "ファイル",  // 126
    "メモリ",  // 127
    "選択した変更でプレビューを自動的に更新します",  // 128
    "すべて印刷",  // 129
    "選択項目を印刷",  // 130
    "一般的な画像ファイル",  // 131
    "すべてのファイル",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "シャープ",  // 137
    "チャンネル",  // 138
};

// Czech
const char* const kCs[MsgCount] = {
    "Náhled",  // 0
    "Originál",  // 1
    "Výsledek",  // 2
    "OK",  // 3
    "Storno",  // 4
    "Zamknout náhled",  // 5
    "Kopírovat výsledek do originálu",  // 6
    "Kontrast",  // 7
    "Jas",  // 8
    "Odstín",  // 9
    "Sytost",  // 10
    "Hodnota",  // 11
    "Základní barva",  // 12
    "Nová barva",  // 13
    "Světlost",  // 14
    "Červená",  // 15
    "Zelená",  // 16
    "Modrá",  // 17
    "Hodnoty filtru",  // 18
    "Předvolby",  // 19
    "Dělitel",  // 20
    "Načíst",  // 21
    "Uložit",  // 22
    "Vyrovnání",  // 23
    "Práh",  // 24
    "Vyrovnat",  // 25
    "Histogram",  // 26
    "Šedá",  // 27
    "Světlo",  // 28
    "Vlevo",  // 29
    "Nahoře",  // 30
    "Šířka",  // 31
    "Výška",  // 32
    "Barva",  // 33
    "Podíl původního obrázku",  // 34
    "Čočka",  // 35
    "Lom",  // 36
    "Náhled parametrů",  // 37
    "Kvalita",  // 38
    "Metoda DCT",  // 39
    "Faktor vyhlazení",  // 40
    "Stupně šedi",  // 41
    "Optimální Huffman",  // 42
    "Původní velikost",  // 43
    "Komprimovaná velikost",  // 44
    "Pokročilé",  // 45
    "Progresivní",  // 46
    "Komprese",  // 47
    "Index obrázku",  // 48
    "Fotometrie",  // 49
    "Informace o naskenovaném dokumentu",  // 50
    "Název",  // 51
    "Popis",  // 52
    "Název stránky",  // 53
    "Číslo stránky",  // 54
    "z",  // 55
    "Vodor. poloha (palce)",  // 56
    "Svislá poloha (palce)",  // 57
    "Barvy",  // 58
    "Průhledný",  // 59
    "Průhledná barva",  // 60
    "Prokládaný",  // 61
    "Pozadí",  // 62
    "Vodor. poloha",  // 63
    "Svislá poloha",  // 64
    "Prodleva",  // 65
    "Filtr",  // 66
    "Vlna",  // 67
    "Amplituda",  // 68
    "Vlnová délka",  // 69
    "Fáze",  // 70
    "Odrazivý",  // 71
    "Uživatelský filtr",  // 72
    "Morfologické filtry",  // 73
    "Velikost okna",  // 74
    "Maximum",  // 75
    "Minimum",  // 76
    "Otevření",  // 77
    "Uzavření",  // 78
    "Otočit",  // 79
    "Převrátit",  // 80
    "Vodorovně",  // 81
    "Svisle",  // 82
    "Obraz ve frekvenční oblasti",  // 83
    "Vyberte oblast k vyčištění",  // 84
    "Vymazat",  // 85
    "Obnovit",  // 86
    "Animovat",  // 87
    "Načíst filtr",  // 88
    "Uložit filtr",  // 89
    "Reliéfní mapa",  // 90
    "Tisk",  // 91
    "Okraje",  // 92
    "palce",  // 93
    "Vpravo",  // 94
    "Dole",  // 95
    "Umístění",  // 96
    "Velikost",  // 97
    "Skutečná",  // 98
    "Přizpůsobit stránce",  // 99
    "Roztáhnout na stránku",  // 100
    "Zadaná velikost",  // 101
    "Korekce gama",  // 102
    "Hodnota",  // 103
    "Nastavení tiskárny",  // 104
    "Levý okraj",  // 105
    "Horní okraj",  // 106
    "Pravý okraj",  // 107
    "Dolní okraj",  // 108
    "Umístění/velikost",  // 109
    "Vlevo nahoře",  // 110
    "Nahoře uprostřed",  // 111
    "Vpravo nahoře",  // 112
    "Vlevo uprostřed",  // 113
    "Střed",  // 114
    "Vpravo uprostřed",  // 115
    "Vlevo dole",  // 116
    "Dole uprostřed",  // 117
    "Vpravo dole",  // 118
    "Zavřít",  // 119
    "Použít",  // 120
    "Měrné jednotky",  // 121
    "Jednotky",  // 122
    "Poměr",  // 123
    "Všechny obrázky",  // 124
    "Video pro Windows",  // 125
    "Soubor",  // 126
    "Paměť",  // 127
    "Automaticky aktualizuje náhled podle zvolených změn",  // 128
    "Tisknout vše",  // 129
    "Tisknout vybrané",  // 130
    "Běžné grafické soubory",  // 131
    "Všechny soubory",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Zaostřit",  // 137
    "Kanály",  // 138
};

// Finnish
const char* const kFi[MsgCount] = {
    "Esikatselu",  // 0
    "Alkuperäinen",  // 1
    "Tulos",  // 2
    "OK",  // 3
    "Peruuta",  // 4
    "Lukitse esikatselu",  // 5
    "Kopioi tulos alkuperäiseen",  // 6
    "Kontrasti",  // 7
    "Kirkkaus",  // 8
    "Sävy",  // 9
    "Kylläisyys",  // 10
    "Arvo",  // 11
    "Perusväri",  // 12
    "Uusi väri",  // 13
    "Luminanssi",  // 14
    "Punainen",  // 15
    "Vihreä",  // 16
    "Sininen",  // 17
    "Suodinarvot",  // 18
    "Esiasetukset",  // 19
    "Jakaja",  // 20
    "Lataa",  // 21
    "Tallenna",  // 22
    "Tasoitus",  // 23
    "Kynnys",  // 24
    "Tasoita",  // 25
    "Histogrammi",  // 26
    "Harmaa",  // 27
    "Valo",  // 28
    "Vasen",  // 29
    "Ylä",  // 30
    "Leveys",  // 31
    "Korkeus",  // 32
    "Väri",  // 33
    "Alkuperäisen kuvan osuus",  // 34
    "Linssi",  // 35
    "Taittuminen",  // 36
    "Parametrien esikatselu",  // 37
    "Laatu",  // 38
    "DCT-menetelmä",  // 39
    "Pehmennyskerroin",  // 40
    "Harmaasävy",  // 41
    "Optimaalinen Huffman",  // 42
    "Alkuperäinen koko",  // 43
    "Pakattu koko",  // 44
    "Lisäasetukset",  // 45
    "Progressiivinen",  // 46
    "Pakkaus",  // 47
    "Kuvan indeksi",  // 48
    "Fotometrinen",  // 49
    "Skannatun asiakirjan tiedot",  // 50
    "Nimi",  // 51
    "Kuvaus",  // 52
    "Sivun nimi",  // 53
    "Sivunumero",  // 54
    "/",  // 55
    "Vaakasijainti (tuumaa)",  // 56
    "Pystysijainti (tuumaa)",  // 57
    "Värit",  // 58
    "Läpinäkyvä",  // 59
    "Läpinäkyvä väri",  // 60
    "Lomitettu",  // 61
    "Tausta",  // 62
    "Vaakasijainti",  // 63
    "Pystysijainti",  // 64
    "Viive",  // 65
    "Suodin",  // 66
    "Aalto",  // 67
    "Amplitudi",  // 68
    "Aallonpituus",  // 69
    "Vaihe",  // 70
    "Heijastava",  // 71
    "Käyttäjän suodin",  // 72
    "Morfologiset suotimet",  // 73
    "Ikkunan koko",  // 74
    "Maksimi",  // 75
    "Minimi",  // 76
    "Avaus",  // 77
    "Sulkeminen",  // 78
    "Kierrä",  // 79
    "Käännä",  // 80
    "Vaaka",  // 81
    "Pysty",  // 82
    "Taajuustason kuva",  // 83
    "Valitse puhdistettava alue",  // 84
    "Tyhjennä",  // 85
    "Palauta",  // 86
    "Animoi",  // 87
    "Lataa suodin",  // 88
    "Tallenna suodin",  // 89
    "Kohokartta",  // 90
    "Tulosta",  // 91
    "Reunukset",  // 92
    "tuumaa",  // 93
    "Oikea",  // 94
    "Ala",  // 95
    "Sijainti",  // 96
    "Koko",  // 97
    "Todellinen",  // 98
    "Sovita sivulle",  // 99
    "Venytä sivulle",  // 100
    "Määritetty koko",  // 101
    "Gammakorjaus",  // 102
    "Arvo",  // 103
    "Tulostimen asetukset",  // 104
    "Vasen reunus",  // 105
    "Yläreunus",  // 106
    "Oikea reunus",  // 107
    "Alareunus",  // 108
    "Sijainti/koko",  // 109
    "Ylhäällä vasemmalla",  // 110
    "Ylhäällä keskellä",  // 111
    "Ylhäällä oikealla",  // 112
    "Keskellä vasemmalla",  // 113
    "Keskellä",  // 114
    "Keskellä oikealla",  // 115
    "Alhaalla vasemmalla",  // 116
    "Alhaalla keskellä",  // 117
    "Alhaalla oikealla",  // 118
    "Sulje",  // 119
    "Käytä",  // 120
    "Mittayksiköt",  // 121
    "Yksiköt",  // 122
    "Suhde",  // 123
    "Kaikki kuvat",  // 124
    "Video for Windows",  // 125
    "Tiedosto",  // 126
    "Muisti",  // 127
    "Päivittää esikatselun automaattisesti valitsemillasi muutoksilla",  // 128
    "Tulosta kaikki",  // 129
    "Tulosta valitut",  // 130
    "Yleiset kuvatiedostot",  // 131
    "Kaikki tiedostot",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "Terävöitä",  // 137
    "Kanavat",  // 138
};

// Farsi
const char* const kFa[MsgCount] = {
    "پیش‌نمایش",  // 0
    "اصلی",  // 1
    "نتیجه",  // 2
    "تأیید",  // 3
    "انصراف",  // 4
    "قفل پیش‌نمایش",  // 5
    "کپی نتیجه در اصلی",  // 6
    "کنتراست",  // 7
    "روشنایی",  // 8
    "فام",  // 9
    "اشباع",  // 10
    "مقدار",  // 11
    "رنگ پایه",  // 12
    "رنگ جدید",  // 13
    "درخشندگی",  // 14
    "قرمز",  // 15
    "سبز",  // 16
    "آبی",  // 17
    "مقادیر فیلتر",  // 18
    "پیش‌تنظیم‌ها",  // 19
    "مقسوم‌علیه",  // 20
    "بارگذاری",  // 21
    "ذخیره",  // 22
    "یکسان‌سازی",  // 23
    "آستانه",  // 24
    "یکسان‌سازی کن",  // 25
    "هیستوگرام",  // 26
    "خاکستری",  // 27
    "نور",  // 28
    "چپ",  // 29
    "بالا",  // 30
    "عرض",  // 31
    "ارتفاع",  // 32
    "رنگ",  // 33
    "میزان تصویر اصلی",  // 34
    "عدسی",  // 35
    "شکست نور",  // 36
    "پیش‌نمایش پارامترها",  // 37
    "کیفیت",  // 38
    "روش DCT",  // 39
    "ضریب هموارسازی",  // 40
    "سیاه و سفید",  // 41
    "هافمن بهینه",  // 42
    "اندازه اصلی",  // 43
    "اندازه فشرده",  // 44
    "پیشرفته",  // 45
    "تدریجی",  // 46
    "فشرده‌سازی",  // 47
    "شماره تصویر",  // 48
    "نورسنجی",  // 49
    "اطلاعات سند پویش‌شده",  // 50
    "نام",  // 51
    "توضیحات",  // 52
    "نام صفحه",  // 53
    "شماره صفحه",  // 54
    "از",  // 55
    "موقعیت افقی (اینچ)",  // 56
    "موقعیت عمودی (اینچ)",  // 57
    "رنگ‌ها",  // 58
    "شفاف",  // 59
    "رنگ شفاف",  // 60
    "درهم‌بافته",  // 61
    "زمینه",  // 62
    "موقعیت افقی",  // 63
    "موقعیت عمودی",  // 64
    "زمان تأخیر",  // 65
    "فیلتر",  // 66
    "موج",  // 67
    "دامنه",  // 68
    "طول موج",  // 69
    "فاز",  // 70
    "بازتابی",  // 71
    "فیلتر کاربر",  // 72
    "فیلترهای ریخت‌شناسی",  // 73
    "اندازه پنجره",  // 74
    "بیشینه",  // 75
    "کمینه",  // 76
    "گشایش",  // 77
    "بستار",  // 78
    "چرخش",  // 79
    "وارونه کردن",  // 80
    "افقی",  // 81
    "عمودی",  // 82
    "تصویر در حوزه فرکانس",  // 83
    "ناحیه پاک‌سازی را انتخاب کنید",  // 84
    "پاک کردن",  // 85
    "بازنشانی",  // 86
    "پویانمایی",  // 87
    "بارگذاری فیلتر",  // 88
    "ذخیره فیلتر",  // 89
    "نقشه برجستگی",  // 90
    "چاپ",  // 91
    "حاشیه‌ها",  // 92
    "اینچ",  // 93
    "راست",  // 94
    "پایین",  // 95
    "موقعیت",  // 96
    "اندازه",  // 97
    "واقعی",  // 98
    "هم‌اندازه صفحه",  // 99
    "کشیدن تا صفحه",  // 100
    "اندازه مشخص",  // 101
    "تصحیح گاما",  // 102
    "مقدار",  // 103
    "تنظیم چاپگر",  // 104
    "حاشیه چپ",  // 105
    "حاشیه بالا",  // 106
    "حاشیه راست",  // 107
    "حاشیه پایین",  // 108
    "مکان/اندازه",  // 109
    "بالا چپ",  // 110
    "بالا وسط",  // 111
    "بالا راست",  // 112
    "وسط چپ",  // 113
    "وسط",  // 114
    "وسط راست",  // 115
    "پایین چپ",  // 116
    "پایین وسط",  // 117
    "پایین راست",  // 118
    "بستن",  // 119
    "اعمال",  // 120
    "واحدهای اندازه‌گیری",  // 121
    "واحدها",  // 122
    "نسبت",  // 123
    "همه تصاویر",  // 124
    "Video for Windows",  // 125
    "پرونده",  // 126
    "حافظه",  // 127
    "پیش‌نمایش را با تغییرات انتخاب‌شده خودکار به‌روز می‌کند",  // 128
    "چاپ همه",  // 129
    "چاپ انتخاب‌شده‌ها",  // 130
    "پرونده‌های گرافیکی رایج",  // 131
    "همه پرونده‌ها",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "تیز کردن",  // 137
    "کانال‌ها",  // 138
};

// Chinese (simplified)
const char* const kZh[MsgCount] = {
    "预览",  // 0
    "原图",  // 1
    "结果",  // 2
    "确定",  // 3
    "取消",  // 4
    "锁定预览",  // 5
    "将结果复制到原图",  // 6
    "对比度",  // 7
    "亮度",  // 8
    "色调",  // 9
    "饱和度",  // 10
    "值",  // 11
    "基本颜色",  // 12
    "新颜色",  // 13
    "明度",  // 14
    "红",  // 15
    "绿",  // 16
    "蓝",  // 17
    "滤镜值",  // 18
    "预设",  // 19
    "除数",  // 20
    "载入",  // 21
    "保存",  // 22
    "均衡化",  // 23
    "阈值",  // 24
    "均衡",  // 25
    "直方图",  // 26
    "灰色",  // 27
    "光线",  // 28
    "左",  // 29
    "上",  // 30
    "宽度",  // 31
    "高度",  // 32
    "颜色",  // 33
    "原图比例",  // 34
    "透镜",  // 35
    "折射",  // 36
    "参数预览",  // 37
    "质量",  // 38
    "DCT 方法",  // 39
    "平滑系数",  // 40
    "灰度",  // 41
    "最优哈夫曼",  // 42
    "原始大小",  // 43
    "压缩后大小",  // 44
    "高级",  // 45
    "渐进式",  // 46
    "压缩",  // 47
    "图像索引",  // 48
    "光度",  // 49
    "扫描文档信息",  // 50
    "名称",  // 51
    "描述",  // 52
    "页面名称",  // 53
    "页码",  // 54
    "/",  // 55
    "水平位置 (英寸)",  // 56
    "垂直位置 (英寸)",  // 57
    "颜色数",  // 58
    "透明",  // 59
    "透明色",  // 60
    "隔行扫描",  // 61
    "背景",  // 62
    "水平位置",  // 63
    "垂直位置",  // 64
    "延迟时间",  // 65
    "滤镜",  // 66
    "波浪",  // 67
    "振幅",  // 68
    "波长",  // 69
    "相位",  // 70
    "反射",  // 71
    "自定义滤镜",  // 72
    "形态学滤镜",  // 73
    "窗口大小",  // 74
    "最大值",  // 75
    "最小值",  // 76
    "开运算",  // 77
    "闭运算",  // 78
    "旋转",  // 79
    "翻转",  // 80
    "水平",  // 81
    "垂直",  // 82
    "频域图像",  // 83
    "选择要清除的区域",  // 84
    "清除",  // 85
    "重置",  // 86
    "动画",  // 87
    "载入滤镜",  // 88
    "保存滤镜",  // 89
    "凹凸贴图",  // 90
    "打印",  // 91
    "页边距",  // 92
    "英寸",  // 93
    "右",  // 94
    "下",  // 95
    "位置",  // 96
    "大小",  // 97
    "实际大小",  // 98
    "适合页面",  // 99
    "拉伸到页面",  // 100
    "指定大小",  // 101
    "伽马校正",  // 102
    "值",  // 103
    "打印机设置",  // 104
    "左边距",  // 105
    "上边距",  // 106
    "右边距",  // 107
    "下边距",  // 108
    "位置/大小",  // 109
    "左上",  // 110
    "中上",  // 111
    "右上",  // 112
    "左中",  // 113
    "居中",  // 114
    "右中",  // 115
    "左下",  // 116
    "中下",  // 117
    "右下",  // 118
    "关闭",  // 119
    "应用",  // 120
    "度量单位",  // 121
    "单位",  // 122
    "比率",  // 123
    "所有图形",  // 124
    "Video for Windows",  // 125
    "文件",  // 126
    "内存",  // 127
    "根据所选更改自动更新预览",  // 128
    "全部打印",  // 129
    "打印所选",  // 130
    "常用图形文件",  // 131
    "所有文件",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "锐化",  // 137
    "通道",  // 138
};

// Chinese (traditional)
const char* const kZt[MsgCount] = {
    "預覽",  // 0
    "原圖",  // 1
    "結果",  // 2
    "確定",  // 3
    "取消",  // 4
    "鎖定預覽",  // 5
    "將結果複製到原圖",  // 6
    "對比",  // 7
    "亮度",  // 8
    "色調",  // 9
    "飽和度",  // 10
    "值",  // 11
    "基本色彩",  // 12
    "新色彩",  // 13
    "明度",  // 14
    "紅",  // 15
    "綠",  // 16
    "藍",  // 17
    "濾鏡值",  // 18
    "預設",  // 19
    "除數",  // 20
    "載入",  // 21
    "儲存",  // 22
    "等化",  // 23
    "臨界值",  // 24
    "等化處理",  // 25
    "色階分佈圖",  // 26
    "灰色",  // 27
    "光線",  // 28
    "左",  // 29
    "上",  // 30
    "寬度",  // 31
    "高度",  // 32
    "色彩",  // 33
    "原圖比例",  // 34
    "透鏡",  // 35
    "折射",  // 36
    "參數預覽",  // 37
    "品質",  // 38
    "DCT 方法",  // 39
    "平滑係數",  // 40
    "灰階",  // 41
    "最佳霍夫曼",  // 42
    "原始大小",  // 43
    "壓縮後大小",  // 44
    "進階",  // 45
    "漸進式",  // 46
    "壓縮",  // 47
    "影像索引",  // 48
    "光度",  // 49
    "掃描文件資訊",  // 50
    "名稱",  // 51
    "描述",  // 52
    "頁面名稱",  // 53
    "頁碼",  // 54
    "/",  // 55
    "水平位置 (英吋)",  // 56
    "垂直位置 (英吋)",  // 57
    "色彩數",  // 58
    "透明",  // 59
    "透明色",  // 60
    "交錯",  // 61
    "背景",  // 62
    "水平位置",  // 63
    "垂直位置",  // 64
    "延遲時間",  // 65
    "濾鏡",  // 66
    "波浪",  // 67
    "振幅",  // 68
    "波長",  // 69
    "相位",  // 70
    "反射",  // 71
    "自訂濾鏡",  // 72
    "形態學濾鏡",  // 73
    "視窗大小",  // 74
    "最大值",  // 75
    "最小值",  // 76
    "斷開",  // 77
    "閉合",  // 78
    "旋轉",  // 79
    "翻轉",  // 80
    "水平",  // 81
    "垂直",  // 82
    "頻域影像",  // 83
    "選取要清除的區域",  // 84
    "清除",  // 85
    "重設",  // 86
    "動畫",  // 87
    "載入濾鏡",  // 88
    "儲存濾鏡",  // 89
    "凹凸貼圖",  // 90
    "列印",  // 91
    "邊界",  // 92
    "英吋",  // 93
    "右",  // 94
    "下",  // 95
    "位置",  // 96
    "大小",  // 97
    "實際大小",  // 98
    "符合頁面",  // 99
    "延展至頁面",  // 100
    "指定大小",  // 101
    "Gamma 校正",  // 102
    "值",  // 103
    "印表機設定",  // 104
    "左邊界",  // 105
    "上邊界",  // 106
    "右邊界",  // 107
    "下邊界",  // 108
    "位置/大小",  // 109
    "左上",  // 110
    "中上",  // 111
    "右上",  // 112
    "左中",  // 113
    "置中",  // 114
    "右中",  // 115
    "左下",  // 116
    "中下",  // 117
    "右下",  // 118
    "關閉",  // 119
    "套用",  // 120
    "度量單位",  // 121
    "單位",  // 122
    "比率",  // 123
    "所有圖形",  // 124
    "Video for Windows",  // 125
    "檔案",  // 126
    "記憶體",  // 127
    "依所選變更自動更新預覽",  // 128
    "全部列印",  // 129
    "列印選取項目",  // 130
    "常用圖形檔案",  // 131
    "所有檔案",  // 132
    "HSV",  // 133
    "HSL",  // 134
    "RGB",  // 135
    "FFT",  // 136
    "銳利化",  // 137
    "色版",  // 138
};

}  // namespace

// Maps a language slot number to the table of translated texts for that slot. The result points at
// the first of MsgCount UTF-8 strings, indexed by the same message number as the English table.
// For example, slot 3 with index 4 gives "Abbrechen" and slot 5 with index 4 gives "Annuler". The
// length is not part of the result, so the caller must keep its index in 0..MsgCount-1. The arrays
// and their strings are constants that live for the whole run: callers may keep the pointer, must
// not free it, and get the same address on each call for a slot.
const char* const* BuiltInMessageTexts(int slot) {
  // The slot numbers are a contract with the callers. Swapping two labels still compiles but shows
  // the wrong language, so a new language should get a new number, a new array and a new case
  // here. The arrays are sized by MsgCount: if that count grows, an array that is not extended
  // compiles all the same and holds nullptr in its trailing entries, whereas too many entries stop
  // the build. An entry inserted in the middle of one array shifts every later text of that
  // language by one message.
  switch (slot) {
    // The numbering of translated tables starts at 2; slots 0 and 1 have no table here. A text
    // does not identify its message: in this table index 11 and index 103 are both "Valore", so a
    // search from text back to index would be ambiguous. The strings are UTF-8, so byte length and
    // letter count differ: "Luminosità" is 10 letters but 11 bytes.
    case 2: return kIt;
    // Two different messages may share one word here: index 78 (the morphological operation) and
    // index 119 (the button) are both "Schließen". Other tables keep them apart, such as Italian
    // with "Chiusura" and "Chiudi", so the two indices must not be merged on the strength of the
    // German text.
    case 3: return kDe;
    case 4: return kEs;
    // The abbreviations are translated too: indices 133 to 135 are "TSV", "TSL" and "RVB" here,
    // while the other tables have "HSV", "HSL" and "RGB". Code that needs to know which colour
    // model is meant must therefore use the message index and not compare the displayed text.
    case 5: return kFr;
    case 6: return kPt;
    case 7: return kEl;
    case 8: return kRu;
    case 9: return kNl;
    case 10: return kSv;
    // A table that is found can still hold a null entry: in this one index 123 is nullptr, while
    // slot 10 has "Förhållande" at the same index. The caller has to test the single entry as well
    // as the returned table before it builds a string from it. The null also keeps the place of
    // the entry, so that index 124 and the later ones stay aligned with the other languages.
    case 11: return kPl;
    // Index 55 is the sign "/" here, and likewise in slots 14, 16 and 17, where other tables have
    // a word such as "von" or "sur". Code that joins this text with others should not assume that
    // it consists of letters.
    case 12: return kJa;
    case 13: return kCs;
    case 14: return kFi;
    // These texts run right to left, but some contain Latin letters, such as index 39 with "DCT",
    // and indices 133 to 136 are wholly Latin, so the display needs to handle mixed direction.
    // Several words, among them index 0, contain a zero-width non-joiner that controls how
    // neighbouring letters connect. Removing it as if it were stray white space changes how the
    // word is written.
    case 15: return kFa;
    case 16: return kZh;
    // The traditional table is separate from slot 16 because it differs in wording as well as in
    // characters: index 26 is "直方图" there and "色階分佈圖" here. Converting the characters of one table
    // would therefore not give the other, and a changed message has to be edited in both.
    case 17: return kZt;
    // Every number without a case ends here: negative values, 0, 1, and 18 upwards. A null result
    // means that there is no built-in table for the slot, and it is the only signal given, with no
    // exception and no substitute language. The caller must test it before indexing, because
    // BuiltInMessageTexts(1)[0] would read through a null pointer.
    default: return nullptr;
  }
}
